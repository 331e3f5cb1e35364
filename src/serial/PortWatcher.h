#pragma once

#include "base/Result.h"

#include <QObject>
#include <QString>
#include <QTimer>

class SerialPort;

// Brings a port back after its device vanished or its server went away: from the port's
// connectionLost on, it looks once a second for the same device (or tries the same
// address) and reopens the port with its number, settings and handshaking once the
// device is there again. A reopen that fails (no permission, held by another program,
// a server not back yet) is tried again at the next look. Its owner stops it when the
// user opens or closes the port; it never opens a port that was closed on purpose,
// because only a lost device starts it. A look that opens the port ends when the port
// tells the outcome; no other look starts meanwhile.
class PortWatcher : public QObject
{
    Q_OBJECT

public:
    // A look costs a stat() of one path (a network address: a connection attempt).
    static constexpr int checkIntervalMs = 1000;

    explicit PortWatcher(SerialPort &port, QObject *parent = nullptr);

    bool isWatching() const { return m_timer.isActive(); }
    // The device being waited for; empty when not watching.
    QString device() const { return m_device; }
    // Stops watching; a reopening of its own still under way is cancelled.
    void stop();

    // One look now: starts reopening when the device is back. The timer calls it.
    void check();

signals:
    void reopened();
    // A reopen failed and will be tried again: why, as the port's opening told it.
    void reopenFailed(const Failure &failure);

private:
    void watch();
    void onOpenFinished(const Result<> &outcome);

    SerialPort &m_port;
    QString m_device;
    QTimer m_timer{this};
    // A reopening this watch started is under way.
    bool m_reopening = false;
};
