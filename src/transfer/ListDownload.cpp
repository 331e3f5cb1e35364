#include "ListDownload.h"

#include "DisplayText.h"
#include "ListFile.h"
#include "ListParser.h"
#include "Protocol.h"
#include "TransferState.h"
#include "TransferView.h"
#include "serial/TerminalLink.h"

#include <algorithm>

namespace {

using MessageKind = TransferView::MessageKind;

const QString listFailure = QStringLiteral("Download list failure, please try again!");

} // namespace

ListDownload::ListDownload(TransferState &state, DisplayText &display, TransferView &view,
                           TerminalLink &link, ActivityStack &stack, QObject *parent)
    : QObject(parent), m_state(state), m_display(display), m_view(view), m_link(link),
      m_stack(stack)
{}

ActivityStack::Id ListDownload::begin()
{
    const ActivityStack::Id run = m_stack.beginRun();
    m_runs.append(Run{run});
    return run;
}

ListDownload::Run *ListDownload::find(ActivityStack::Id id)
{
    const auto run =
        std::find_if(m_runs.begin(), m_runs.end(), [id](const Run &r) { return r.id == id; });
    return run == m_runs.end() ? nullptr : &*run;
}

void ListDownload::start(const QString &listPath)
{
    const ActivityStack::Id run = begin();
    if (!m_link.isOpen()) {
        const QString message = QStringLiteral("Please Open COM Port First");
        m_stack.showMessage(message, MessageKind::Outcome, [this, run, message] {
            quit(run, Failure(FailureKind::NotStarted, message));
        });
        return;
    }

    m_state.downloadRequested();
    m_display.clear();

    if (listPath.isEmpty()) {
        const QString message = QStringLiteral("Please open list file first!");
        m_stack.showMessage(message, MessageKind::Outcome, [this, run, message] {
            quit(run, Failure(FailureKind::NotStarted, message));
        });
        return;
    }
    readList(run, listPath);
}

void ListDownload::startWith(const ListParseResult &list)
{
    const ActivityStack::Id run = begin();
    m_state.downloadRequested();
    m_display.clear();
    m_state.storeRecords(list.items);
    m_state.listRead(qint32(list.recordCount()));
    startSending(run);
}

void ListDownload::readList(ActivityStack::Id run, const QString &path)
{
    m_display.clear();
    const Result<ListParseResult> read = ListFile::read(path);
    // A rejected list fills the table as far as it was read, over what was there.
    const ListParseResult list = read ? *read : ListParseResult();
    m_state.storeRecords(list.items);
    const Result<> accepted = read ? ListFile::check(list) : Result<>(read.failure());
    if (!accepted) {
        const Failure &failure = accepted.failure();
        const MessageKind kind = failure.kind() == FailureKind::ListUnreadable
                                     ? MessageKind::Warning
                                     : MessageKind::Outcome;
        // The rejection is set once the box is closed: an acknowledgement handled while
        // it was open cannot turn it into a count.
        m_stack.showMessage(failure.message(), kind, [this, run, failure] {
            m_state.listRejected();
            quit(run, failure);
        });
        return;
    }
    m_state.listRead(qint32(list.recordCount()));
    startSending(run);
}

void ListDownload::startSending(ActivityStack::Id id)
{
    Run *run = find(id);
    if (!run)
        return;
    run->phase = Phase::Sending;
    run->recordIndex = 0;
    run->total = m_state.recordsLeft();
    m_state.sendingStarted();
    m_view.setCommandsEnabled(false);
    // A list of no records ends before the loop's first pass.
    if (m_state.recordsLeft() <= 0) {
        finish(*run);
        return;
    }
    resume();
}

void ListDownload::resume()
{
    // A run that ends shows a message, and a face that has nobody to ask closes it at
    // once, which resumes again: that round is made here, after this one.
    if (m_resuming) {
        m_resumeAgain = true;
        return;
    }
    m_resuming = true;
    do {
        m_resumeAgain = false;
        goOn();
    } while (m_resumeAgain);
    m_resuming = false;
}

// A run that goes on is where its loop yields, in the middle of a pass: whatever the
// events meanwhile left, the rest of that pass comes first, then the loop's test.
void ListDownload::goOn()
{
    while (!m_runs.isEmpty()) {
        Run &run = m_runs.last();
        if (!m_stack.onTop(run.id))
            return;
        switch (run.phase) {
        case Phase::Checking:
        case Phase::Ending:
            return;
        case Phase::AwaitingLoss:
            // The loss is told (and its message closed) before the run ends.
            if (m_link.isOpen())
                return;
            complete(run.id, Failure(FailureKind::LineLost, QString()));
            continue;
        case Phase::Sending:
            break;
        }
        reportProgress(run);
        // With a record in flight (or one the closed port would not take) a pass can
        // only end early, until some event has changed that.
        if (!nothingToSend())
            pass(run);
        if (m_state.recordsLeft() <= 0) {
            finish(run);
            continue;
        }
        if (nothingToSend())
            return;
    }
}

// While an upload runs, the count is the upload's: the terminal acknowledges nothing
// then, and a pass that counted a record off, or wrote one, would do it in the middle
// of the capture.
bool ListDownload::nothingToSend() const
{
    return m_state.sendPending() || !m_state.deviceReady() ||
           m_state.mode() == TransferMode::Uploading;
}

void ListDownload::pass(Run &run)
{
    // The index can run past the table when a nested download leaves a large count
    // behind; a slot that does not exist counts as an empty one.
    const bool inTable = run.recordIndex >= 0 && run.recordIndex < TransferState::recordSlots;
    const QString record = inTable ? m_state.record(run.recordIndex) : QString();
    const qsizetype length = record.size();
    if (length >= 1 && length <= ListParseResult::maxRecordLength && m_state.recordsLeft() > 0) {
        m_state.recordStaged();
        const QByteArray bytes = record.toLatin1();
        m_display.append(bytes + "\r\n");
        // The line reports its loss on its next turn, and that ends the run.
        if (!send(bytes))
            run.writeRefused = true;
    } else {
        m_state.recordSkipped();
    }
    ++run.recordIndex;
}

void ListDownload::finish(Run &run)
{
    const ActivityStack::Id id = run.id;
    run.phase = Phase::Ending;
    if (m_state.mode() == TransferMode::Downloading) {
        m_state.endMarkerStaged();
        if (!send(QByteArray(1, Protocol::endMarker))) {
            // The terminal never got the list's end, so the list was not downloaded. The
            // line reports the loss on its next turn; that is the one message.
            run.phase = Phase::AwaitingLoss;
            return;
        }
        m_state.listSent();
        m_stack.showMessage(QStringLiteral("Download Successful!"), MessageKind::Outcome,
                            [this, id] { complete(id, {}); });
        return;
    }
    if (m_state.memoryFullSeen()) {
        complete(id, Failure(FailureKind::MemoryFull, QString()));
        return;
    }
    const FailureKind kind = run.writeRefused ? FailureKind::LineLost : FailureKind::TerminalFailed;
    m_stack.showMessage(listFailure, MessageKind::Outcome,
                        [this, id, kind] { complete(id, Failure(kind, listFailure)); });
}

void ListDownload::complete(ActivityStack::Id run, const Result<> &outcome)
{
    if (!find(run))
        return;
    if (m_state.mode() == TransferMode::Uploading)
        emit uploadCutShort();
    m_state.downloadEnded();
    m_view.setCommandsEnabled(true);
    remove(run, outcome);
}

void ListDownload::quit(ActivityStack::Id run, const Result<> &outcome)
{
    if (find(run))
        remove(run, outcome);
}

void ListDownload::remove(ActivityStack::Id run, const Result<> &outcome)
{
    m_runs.removeIf([run](const Run &r) { return r.id == run; });
    // Told before a run underneath goes on, in the order the runs end.
    emit ended(outcome);
    m_stack.endRun(run);
}

void ListDownload::abandon()
{
    const QList<Run> runs = std::exchange(m_runs, {});
    for (auto run = runs.crbegin(); run != runs.crend(); ++run)
        emit ended(Failure(FailureKind::Abandoned, QString()));
}

// The one place the download writes: a staged record, and only on an open line.
Result<> ListDownload::send(const QByteArray &bytes)
{
    if (!m_link.isOpen() || !m_state.takeStaged())
        return {};
    Result<> sent = m_link.write(bytes);
    if (sent)
        emit wrote();
    return sent;
}

// Records counted off so far, told while the list goes out: after a failure the count
// no longer means records.
void ListDownload::reportProgress(Run &run)
{
    if (m_state.mode() != TransferMode::Downloading)
        return;
    const qint64 countedOff = run.total - std::max<qint32>(0, m_state.recordsLeft());
    if (countedOff == run.reported)
        return;
    run.reported = countedOff;
    emit progress(countedOff, run.total);
}
