/*
 * Holds back a window's repaint requests that come sooner than one frame after the last one let
 * through, and posts a fresh request once that frame is due. The constructor installs the filter
 * and starts the clock. eventFilter decides on each request, askAgain posts the delayed one, and
 * the destructor posts any request still pending.
 */
#include "RepaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

RepaintPacer::RepaintPacer(QWidget *window) : m_window(window)
{
    m_clock.start();
    m_due.setSingleShot(true);
    m_due.callOnTimeout(this, &RepaintPacer::askAgain);
    window->installEventFilter(this);
}

RepaintPacer::~RepaintPacer()
{
    // The QPointer is null once the window has been deleted, and then there is nothing to undo.
    if (!m_window)
        return;
    m_window->removeEventFilter(this);
    if (m_due.isActive())
        askAgain();
}

bool RepaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    // While a delayed request is pending, further ones are swallowed, because the single posted
    // request repaints everything.
    if (m_due.isActive())
        return true;
    // m_lastRepaintMs starts at -Frame::ms, so the very first request gets a sinceLast of at least
    // Frame::ms and passes.
    const qint64 sinceLast = m_clock.elapsed() - m_lastRepaintMs;
    if (sinceLast >= Frame::ms) {
        m_lastRepaintMs = m_clock.elapsed();
        return false;
    }
    // The window asks for no other repaint until this one has been delivered.
    m_due.start(int(Frame::ms - sinceLast));
    return true;
}

void RepaintPacer::askAgain()
{
    // Stopping matters when the destructor calls this, so the timer cannot fire again. The posted
    // request then passes through eventFilter like any other.
    m_due.stop();
    QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
