#pragma once

#include "QvtTerminal.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <memory>

// The terminal on a thread of its own, so that the program and the terminal each have a
// core, as the program and a real terminal would.
class TerminalThread
{
public:
    explicit TerminalThread(const QvtTerminalConfig &config);
    ~TerminalThread();

    TerminalThread(const TerminalThread &) = delete;
    TerminalThread &operator=(const TerminalThread &) = delete;

    // Runs f on the terminal's thread and waits for it.
    template <typename F> void run(F f)
    {
        QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
    }

    QvtTerminal *terminal() const { return m_terminal.get(); }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<QvtTerminal> m_terminal;
};
