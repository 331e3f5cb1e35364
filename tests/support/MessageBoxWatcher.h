#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

// One message box as the user saw it.
struct RecordedBox
{
    int index = 0; // order of appearance, from 0
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Watches the whole application for message boxes. Each box is recorded when it is
// shown; then, while it is open, the action set by the test runs (what happens while
// the box is open: a received chunk, a nested box, ...), and OK is pressed. Nested
// boxes are answered innermost first, as a user would: a box is answered only once it is
// the newest still open, and only if it is then the active modal one, the one a user
// can reach (OK clicked from code would reach any box). One that is not is left open and
// said on the warnings, so that a wait for its answer fails.
class MessageBoxWatcher : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<void(const RecordedBox &)>;

    explicit MessageBoxWatcher(QObject *parent = nullptr);
    ~MessageBoxWatcher() override;

    // Runs for every box while it is open, before OK is pressed.
    void setActionWhileOpen(Action action) { m_action = std::move(action); }
    // The next box shown is recorded and left open, as a user who has not read it yet
    // leaves it, until releaseHeld() answers it.
    void holdNext() { m_holdNext = true; }
    bool holding() const { return !m_held.isNull(); }
    void releaseHeld();

    QList<RecordedBox> boxes() const { return m_boxes; }
    QStringList texts() const;
    int count() const { return int(m_boxes.size()); }
    // Boxes that have been answered (their OK pressed).
    int answered() const { return m_answered; }
    // Empty when every box so far was a plain message of the program (its title, no
    // icon, an OK button only) and has been answered; otherwise what was not.
    QString plainMessageFault() const;
    // Waits until at least n boxes have been shown and answered.
    bool waitForBoxes(int n, int timeoutMs = 15000);
    // Waits until every box shown so far has been answered (but one held open), and
    // whatever followed its answer has run.
    bool settle(int timeoutMs = 15000);
    void clear();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void answer(QMessageBox *box, const RecordedBox &recorded);
    void pressOk(const QPointer<QMessageBox> &box);
    void answerWaiting();

    QList<RecordedBox> m_boxes;
    int m_answered = 0;
    Action m_action;
    bool m_holdNext = false;
    // Shown and not yet closed, oldest first; answers that wait for a box above theirs.
    QList<QPointer<QMessageBox>> m_open;
    QList<QPointer<QMessageBox>> m_waiting;
    QPointer<QMessageBox> m_held;
    RecordedBox m_heldRecord;
};
