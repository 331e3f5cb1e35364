/*
 * Switches a terminal stdin to key-at-a-time input without echo, saving its settings so the
 * destructor can restore them, and emits keyPressed for each byte read whenever stdin becomes
 * readable.
 */
#include "KeyboardInput.h"

#include <QSocketNotifier>
#include <cerrno>
#include <unistd.h>

KeyboardInput::KeyboardInput(QObject *parent) : QObject(parent)
{
    // Only a terminal whose settings could be read is changed, so a pipe or file is left alone and
    // the destructor restores nothing for it.
    m_isTerminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_saved) == 0;
    if (m_isTerminal) {
        // No line editing and no echo; Ctrl+C still interrupts.
        termios keys = m_saved;
        keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &KeyboardInput::readKeys);
}

KeyboardInput::~KeyboardInput()
{
    if (m_isTerminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
}

void KeyboardInput::readKeys()
{
    char keys[64];
    const ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
    if (n < 0 && errno == EINTR)
        return;
    // At end of input or on an error the notifier is turned off, because stdin would otherwise
    // keep reporting readable.
    if (n <= 0) {
        m_notifier->setEnabled(false);
        return;
    }
    for (ssize_t i = 0; i < n; ++i)
        emit keyPressed(keys[i]);
}
