#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal, so that the program ends
// through its event loop and puts back what it holds (a port, a port map).
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // Whether one of the signals has arrived, from the moment it did: before the event
    // loop gets round to quitRequested(), so that nothing more goes out meanwhile.
    static bool requested();

    // Holds the signals back for its lifetime, so that a step that looks at requested()
    // and then acts is never split by one: a signal that comes meanwhile arrives after.
    class Deferred
    {
    public:
        Deferred();
        ~Deferred();
        Deferred(const Deferred &) = delete;
        Deferred &operator=(const Deferred &) = delete;

    private:
        sigset_t m_previous{};
    };

signals:
    // signalNumber is the signal that asked, such as SIGTERM.
    void quitRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};
