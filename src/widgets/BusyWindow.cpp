#include "BusyWindow.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

// What a user does with the mouse, the keys or a pen; a close box sends none of these.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

BusyWindow::BusyWindow(QWidget *window) : m_window(window)
{
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    qApp->installEventFilter(this);
}

BusyWindow::~BusyWindow()
{
    qApp->removeEventFilter(this);
    QGuiApplication::restoreOverrideCursor();
}

bool BusyWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_window || !isUserInput(event->type()))
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    const bool ours = widget && widget->window() == m_window;
    // A key that would trigger a shortcut (a menu's, a button's access key) is first
    // offered to the focused widget: taken here, it triggers nothing.
    if (ours && event->type() == QEvent::ShortcutOverride)
        event->accept();
    return ours;
}
