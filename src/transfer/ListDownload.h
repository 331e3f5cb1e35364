#pragma once

#include "ActivityStack.h"
#include "base/Result.h"

#include <QList>
#include <QObject>
#include <QString>

class DisplayText;
class TerminalLink;
class TransferState;
class TransferView;
struct ListParseResult;

// Download List: reads a list file and sends its records to the terminal one at a
// time, each only after the terminal acknowledged the one before, then the end marker.
//
// It never waits. A run goes on whenever something may have released it (resume(),
// which its owner calls after every event): the receive handling counts the replies,
// and a run writes its next record once the count and the flags allow. A run stands on
// the activity stack: while a message shown after it began is open, or a second
// Download List started inside it runs, it does not go on, as it would not under a
// modal box; the second run ends first, and the first then finds the count as the
// second left it.
class ListDownload : public QObject
{
    Q_OBJECT

public:
    ListDownload(TransferState &state, DisplayText &display, TransferView &view, TerminalLink &link,
                 ActivityStack &stack, QObject *parent = nullptr);

    // The whole command, from checking the port to the closing message; ended() tells
    // how it ended.
    void start(const QString &listPath);
    // The same for a list already read and checked, on a line already open: what the
    // command line sends after it has refused a bad list without touching the port.
    void startWith(const ListParseResult &list);

    // The run on top goes on as far as it can.
    void resume();

    // The program is ending: every run ends at once (Abandoned), without a word and
    // without writing anything more.
    void abandon();

    // Whether a run has begun and not ended.
    bool running() const { return !m_runs.isEmpty(); }

signals:
    // Records of the list counted off so far (acknowledged, or empty and passed), of
    // total; while the list goes out.
    void progress(qint64 countedOff, qint64 total);
    // A run ended; a failure says how, its message already shown (or, for some, none
    // to show).
    void ended(const Result<> &outcome);
    // Bytes of the list went out on the line.
    void wrote();
    // A run ended while an upload ran over it: the upload is cut short.
    void uploadCutShort();

private:
    enum class Phase
    {
        Checking,     // a message of its checks is open; the run ends when it closes
        Sending,      // the records go out, each after the reply to the one before
        AwaitingLoss, // the line refused the end marker; the run ends with the loss
        Ending,       // its closing message is open
    };

    struct Run
    {
        ActivityStack::Id id = 0;
        Phase phase = Phase::Checking;
        qint16 recordIndex = 0; // the slot to send next
        qint32 total = 0;
        qint64 reported = -1;
        bool writeRefused = false;
    };

    ActivityStack::Id begin();
    Run *find(ActivityStack::Id id);
    void readList(ActivityStack::Id run, const QString &path);
    void startSending(ActivityStack::Id id);
    void goOn();
    bool nothingToSend() const;
    void pass(Run &run);
    void finish(Run &run);
    // Step 8: the caption emptied and the commands enabled, then the run is over.
    void complete(ActivityStack::Id run, const Result<> &outcome);
    // An early end, before anything was sent: caption and commands as they were.
    void quit(ActivityStack::Id run, const Result<> &outcome);
    void remove(ActivityStack::Id run, const Result<> &outcome);
    Result<> send(const QByteArray &bytes);
    void reportProgress(Run &run);

    TransferState &m_state;
    DisplayText &m_display;
    TransferView &m_view;
    TerminalLink &m_link;
    ActivityStack &m_stack;
    QList<Run> m_runs;
    bool m_resuming = false;
    bool m_resumeAgain = false;
};
