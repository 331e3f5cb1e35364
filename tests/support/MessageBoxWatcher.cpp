/*
 * An application-wide event filter records each QMessageBox the first time it is shown. On a later
 * turn of the event loop it runs the test's action and presses OK, unless holdNext asked for that
 * box to be kept for releaseHeld. Every answer goes through pressOk. It parks a box in m_waiting
 * while a newer one is still open, and answerWaiting retries the parked ones when any box finishes
 * or is destroyed. m_answered counts the boxes answered, and the wait methods watch it through
 * runUntil.
 */
#include "MessageBoxWatcher.h"

#include "RunUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <utility>

namespace {
// Set on a box once it is recorded, so that a box hidden and shown again is neither recorded nor
// answered a second time.
constexpr auto seenProperty = "_qvt_watcher_seen";
}

MessageBoxWatcher::MessageBoxWatcher(QObject *parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

MessageBoxWatcher::~MessageBoxWatcher()
{
    qApp->removeEventFilter(this);
}

QStringList MessageBoxWatcher::texts() const
{
    QStringList result;
    for (const RecordedBox &box : m_boxes)
        result += box.text;
    return result;
}

QString MessageBoxWatcher::plainMessageFault() const
{
    // Checked before the look of each box, so an unanswered box is a fault even when it is plain;
    // 3 shown and 2 answered gives "2 of 3 boxes answered".
    if (m_answered != m_boxes.size())
        return QStringLiteral("%1 of %2 boxes answered").arg(m_answered).arg(m_boxes.size());
    for (const RecordedBox &box : m_boxes) {
        if (box.title != QStringLiteral("QVTDownloadList") || box.icon != QMessageBox::NoIcon ||
            box.buttons != QMessageBox::StandardButtons(QMessageBox::Ok))
            return QStringLiteral("box %1 \"%2\" is titled \"%3\", icon %4, buttons %5")
                .arg(box.index)
                .arg(box.text, box.title)
                .arg(int(box.icon))
                .arg(int(box.buttons));
    }
    return {};
}

bool MessageBoxWatcher::waitForBoxes(int n, int timeoutMs)
{
    return runUntil([&] { return m_answered >= n; }, timeoutMs);
}

bool MessageBoxWatcher::settle(int timeoutMs)
{
    // A held box counts as answered here: with 3 boxes shown, 2 answered and one held, 2 + 1 >= 3
    // ends the wait.
    return runUntil([&] { return m_answered + (holding() ? 1 : 0) >= m_boxes.size(); }, timeoutMs);
}

void MessageBoxWatcher::clear()
{
    m_boxes.clear();
    m_answered = 0;
}

bool MessageBoxWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && !box->property(seenProperty).toBool()) {
            box->setProperty(seenProperty, true);
            // The index is the count before this box is appended, so the first box gets 0.
            RecordedBox recorded{int(m_boxes.size()), box->windowTitle(), box->text(), box->icon(),
                                 box->standardButtons()};
            m_boxes += recorded;
            m_open += QPointer<QMessageBox>(box);
            // A box that closes lets the one under it be answered.
            connect(box, &QObject::destroyed, this, &MessageBoxWatcher::answerWaiting,
                    Qt::QueuedConnection);
            // Both signals lead to answerWaiting, which may then run twice; the second run finds
            // m_waiting empty and does nothing.
            connect(box, &QDialog::finished, this, &MessageBoxWatcher::answerWaiting,
                    Qt::QueuedConnection);
            // The request is cleared here, so only one box is held for each holdNext.
            if (std::exchange(m_holdNext, false)) {
                m_held = box;
                m_heldRecord = recorded;
                return QObject::eventFilter(watched, event);
            }
            // Queued: by then the box is open, as it would be for a user.
            QTimer::singleShot(0, this, [this, guard = QPointer<QMessageBox>(box), recorded] {
                // The guard turns null if the box is deleted before this turn, and pressOk then
                // returns without counting an answer.
                answer(guard, recorded);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

void MessageBoxWatcher::releaseHeld()
{
    // m_held is emptied before answering, so holding() turns false and a second release does
    // nothing.
    if (m_held)
        answer(std::exchange(m_held, nullptr), m_heldRecord);
}

void MessageBoxWatcher::answer(QMessageBox *box, const RecordedBox &recorded)
{
    // The action may close or delete the box, for example by opening and answering a nested one,
    // so the pointer is guarded before it runs.
    QPointer<QMessageBox> guard(box);
    if (m_action)
        m_action(recorded);
    pressOk(guard);
}

void MessageBoxWatcher::answerWaiting()
{
    // Swapped out first: a box that pressOk defers again during the loop lands in a fresh
    // m_waiting, not in the list being walked.
    const QList<QPointer<QMessageBox>> waiting = std::exchange(m_waiting, {});
    for (auto box = waiting.crbegin(); box != waiting.crend(); ++box)
        pressOk(*box);
}

void MessageBoxWatcher::pressOk(const QPointer<QMessageBox> &box)
{
    if (!box)
        return;
    // Boxes already destroyed are dropped, so a closed box no longer counts as open above this
    // one.
    m_open.removeIf([](const QPointer<QMessageBox> &open) { return open.isNull(); });
    // A box opened over this one is answered first; this one waits its turn.
    if (!m_open.isEmpty() && m_open.last() != box) {
        m_waiting += box;
        return;
    }
    if (QApplication::activeModalWidget() != box) {
        qWarning("MessageBoxWatcher: the box \"%s\" is not the active modal one: a user could "
                 "not press its OK; left open",
                 qPrintable(box->text()));
        return;
    }
    // Taken off m_open before the click, so a box under it retried by answerWaiting no longer sees
    // it as the newest.
    m_open.removeAll(box);
    // A box with no OK button is rejected instead, and still counts as answered.
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
    ++m_answered;
}
