/*
 * Writes messages to the standard error, each after the prefix. A quiet view holds what say is
 * given, rather than printing it, until printHeldMessages prints it. Notes are simply dropped when
 * quiet. say also remembers the last message for later reports.
 */
#include "ConsoleView.h"

#include <cstdio>

ConsoleView::ConsoleView(bool quiet, QString prefix) : m_quiet(quiet), m_prefix(std::move(prefix))
{}

void ConsoleView::showMessage(const QString &text, MessageKind, MessageClosed closed)
{
    say(text);
    if (closed)
        closed();
}

void ConsoleView::say(const QString &text)
{
    m_lastMessage = text;
    if (m_quiet) {
        m_held += text;
        return;
    }
    print(text);
}

void ConsoleView::note(const QString &text)
{
    if (!m_quiet)
        print(text);
}

void ConsoleView::printHeldMessages()
{
    for (const QString &text : std::as_const(m_held))
        print(text);
    m_held.clear();
}

void ConsoleView::print(const QString &text)
{
    if (m_beforeMessage)
        m_beforeMessage();
    std::fprintf(stderr, "%s%s\n", m_prefix.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    std::fflush(stderr);
}
