/*
 * Creates and destroys the terminal on its own thread through the blocking run; the context
 * returns home before that thread stops.
 */
#include "TerminalThread.h"

TerminalThread::TerminalThread(const QvtTerminalConfig &config)
{
    m_thread.start();
    m_context.moveToThread(&m_thread);
    run([&] { m_terminal = std::make_unique<QvtTerminal>(config); });
}

TerminalThread::~TerminalThread()
{
    QThread *const home = QThread::currentThread();
    run([&] {
        m_terminal.reset();
        m_context.moveToThread(home);
    });
    m_thread.quit();
    m_thread.wait();
}
