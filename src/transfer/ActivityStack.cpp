#include "ActivityStack.h"

#include <QPointer>

ActivityStack::ActivityStack(TransferView &view, QObject *parent) : QObject(parent), m_view(view) {}

void ActivityStack::showMessage(const QString &text, TransferView::MessageKind kind,
                                std::function<void()> then)
{
    const Id message = push();
    // A face may report the close long after this returns, or before; a box left open
    // when the transfer has gone is never followed up.
    m_view.showMessage(text, kind,
                       [guard = QPointer<ActivityStack>(this), message, then = std::move(then)] {
                           if (guard)
                               guard->messageClosed(message, then);
                       });
}

void ActivityStack::messageClosed(Id message, const std::function<void()> &then)
{
    // Forgotten since (abandoned), or closed twice: nothing follows.
    if (!m_stack.removeOne(message))
        return;
    if (then)
        then();
    emit wakeUp();
}

ActivityStack::Id ActivityStack::push()
{
    const Id entry = m_nextId++;
    m_stack.append(entry);
    return entry;
}

void ActivityStack::pop(Id entry)
{
    // Forgotten since (abandoned), or closed twice: nothing follows.
    if (m_stack.removeOne(entry))
        emit wakeUp();
}

void ActivityStack::abandon()
{
    m_stack.clear();
}
