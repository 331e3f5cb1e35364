#pragma once

#include "TransferView.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// What stands on top of what while a transfer goes on: the Download List runs, the
// messages shown and the face's own boxes and dialogs, newest last. Only the newest may go on: a
// download waits while a message shown after it began, or a second download started inside it, is
// still open, as it waits under a modal box. Chunks, Clear and a lost line are handled meanwhile,
// whatever stands on top.
//
// A message's follow-up runs once the face reports the message closed; whatever then
// stands on top may go on (wakeUp).
class ActivityStack : public QObject
{
    Q_OBJECT

public:
    using Id = quint64;

    explicit ActivityStack(TransferView &view, QObject *parent = nullptr);

    // Shows text; then runs once the user has acknowledged it.
    void showMessage(const QString &text, TransferView::MessageKind kind,
                     std::function<void()> then = {});

    // A box or dialog of the face's own (About, a file dialog, a failure of its own
    // command) opens on top of whatever stands, or closes: what it covers waits under it
    // as under a message of the transfer's.
    Id boxOpened() { return push(); }
    void boxClosed(Id box) { pop(box); }

    // A Download List run begins on top of whatever stands, or ends.
    Id beginRun() { return push(); }
    void endRun(Id run) { pop(run); }
    // Whether nothing that began after the run is still open.
    bool onTop(Id run) const { return !m_stack.isEmpty() && m_stack.last() == run; }

    // The program is ending: every message and run is forgotten, and no follow-up runs.
    void abandon();

signals:
    // A message closed or a run ended: what stands on top now may go on.
    void wakeUp();

private:
    // An entry on top of whatever stands; taken off, what stands on top now may go on.
    Id push();
    void pop(Id entry);
    void messageClosed(Id message, const std::function<void()> &then);

    TransferView &m_view;
    QList<Id> m_stack;
    Id m_nextId = 1;
};
