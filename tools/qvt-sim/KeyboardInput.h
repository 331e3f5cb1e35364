#pragma once

#include <QObject>
#include <termios.h>

class QSocketNotifier;

// Single keys from standard input, without waiting for Enter when it is a terminal
// (whose settings come back when this object goes). From a pipe, every character
// counts as a key. At the end of the input, keys simply stop.
class KeyboardInput : public QObject
{
    Q_OBJECT

public:
    explicit KeyboardInput(QObject *parent = nullptr);
    ~KeyboardInput() override;

    bool isTerminal() const { return m_isTerminal; }

signals:
    void keyPressed(char key);

private:
    void readKeys();

    QSocketNotifier *m_notifier = nullptr;
    bool m_isTerminal = false;
    termios m_saved{};
};
