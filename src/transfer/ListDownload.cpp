#include "ListDownload.h"

#include "DisplayText.h"
#include "ListFile.h"
#include "ListParser.h"
#include "Protocol.h"
#include "TerminalLink.h"
#include "TransferState.h"
#include "TransferView.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <algorithm>
#include <optional>

namespace {

// The download's one wait, between two passes of its loop. Everything else the
// program does while a list goes out runs in here:
//  - the receive handling counts the terminal's replies (ACK releases the next
//    record; ENQ, EOT, an upload's STX or a lost line end the loop's pass early);
//  - a message box opened by a reply (memory full, time-out, a line error) stays
//    open here, and the chunks that come while it is open are handled inside it;
//  - Clear, and the Download List it enables after a time-out, run here: the second
//    download runs to its end inside this wait, and this one then finds its count
//    and mode as that one left them;
//  - the window's close runs here, and the download then returns without a word.
// Only such an event can change what a pass finds, so while there is nothing to
// send we sleep until one arrives instead of spinning; otherwise we only handle what
// is already pending, so that the next record (the first one above all) is not held
// back.
void waitForTheTerminal(bool nothingToSend, TerminalLink &link)
{
    if (!nothingToSend) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The line hands over what it read on the loop's next turn, not from inside its own
    // read; handing it over now, not on another trip round the loop, lets the
    // terminal's ACK release the next record at once.
    link.handOverReceived();
}

} // namespace

ListDownload::ListDownload(TransferState &state, DisplayText &display, TransferView &view,
                           TerminalLink &link, QObject *parent)
    : QObject(parent), m_state(state), m_display(display), m_view(view), m_link(link)
{}

Result<> ListDownload::run(const QString &listPath)
{
    using MessageKind = TransferView::MessageKind;

    if (!m_link.isOpen()) {
        const QString message = QStringLiteral("Please Open COM Port First");
        m_view.showMessage(message, MessageKind::Outcome);
        return Failure(FailureKind::NotStarted, message);
    }

    m_state.downloadRequested();
    m_display.clear();

    if (listPath.isEmpty()) {
        const QString message = QStringLiteral("Please open list file first!");
        m_view.showMessage(message, MessageKind::Outcome);
        return Failure(FailureKind::NotStarted, message);
    }

    if (const Result<qint32> list = readList(listPath); !list)
        return list.failure();
    return sendList();
}

Result<> ListDownload::sendList()
{
    using MessageKind = TransferView::MessageKind;

    qint16 recordIndex = 0;
    m_total = m_state.recordsLeft();
    m_state.sendingStarted();
    m_view.setCommandsEnabled(false);

    // Whoever owns us may go away while we wait in the event loop; never touch it then.
    const QPointer<ListDownload> self(this);
    const Failure abandoned(FailureKind::Abandoned, QString());
    // While an upload runs, the count is the upload's: the terminal acknowledges nothing
    // then, and a pass that counted a record off would end the upload under its capture.
    const auto nothingToSend = [this] {
        return m_state.sendPending() || !m_state.deviceReady() ||
               m_state.mode() == TransferMode::Uploading;
    };
    while (m_state.recordsLeft() > 0) {
        // With a record in flight (or one the closed port would not take) this pass can
        // only end early, until some handler has changed that.
        waitForTheTerminal(nothingToSend(), m_link);
        // The program is ending: end without a word. A download nested in this one has
        // ended the same way.
        if (!self || m_abandoned)
            return abandoned;
        reportProgress();

        if (nothingToSend())
            continue;

        // The index can run past the table when a nested download leaves a large
        // count behind; a slot that does not exist counts as an empty one.
        const bool inTable = recordIndex >= 0 && recordIndex < TransferState::recordSlots;
        const QString record = inTable ? m_state.record(recordIndex) : QString();
        const qsizetype length = record.size();
        if (length >= 1 && length <= ListParseResult::maxRecordLength &&
            m_state.recordsLeft() > 0) {
            m_state.recordStaged();
            const QByteArray bytes = record.toLatin1();
            m_display.append(bytes + "\r\n");
            send(bytes);
        } else {
            m_state.recordSkipped();
        }
        ++recordIndex;
    }
    reportProgress();

    std::optional<Failure> failure;
    if (m_state.mode() == TransferMode::Downloading) {
        m_state.endMarkerStaged();
        if (send(QByteArray(1, Protocol::endMarker))) {
            m_state.listSent();
            m_view.showMessage(QStringLiteral("Download Successful!"), MessageKind::Outcome);
        } else {
            // The terminal never got the list's end, so the list was not downloaded. The
            // port reports the loss on its next turn; waiting for it here makes that the
            // one message, and a caller that stops running the event loop once this
            // returns still hears of it.
            while (m_link.isOpen()) {
                waitForTheTerminal(true, m_link);
                if (!self || m_abandoned)
                    return abandoned;
            }
            failure = Failure(FailureKind::LineLost, QString());
        }
    } else if (m_state.memoryFullSeen()) {
        failure = Failure(FailureKind::MemoryFull, QString());
    } else {
        const QString message = QStringLiteral("Download list failure, please try again!");
        m_view.showMessage(message, MessageKind::Outcome);
        failure = Failure(FailureKind::TerminalFailed, message);
    }

    m_state.downloadEnded();
    m_view.setCommandsEnabled(true);
    if (failure)
        return *failure;
    return {};
}

Result<qint32> ListDownload::readList(const QString &path)
{
    using MessageKind = TransferView::MessageKind;

    m_display.clear();
    if (path.isEmpty()) {
        const QString message = QStringLiteral("Please select list file to download!");
        m_view.showMessage(message, MessageKind::Outcome);
        return Failure(FailureKind::NotStarted, message);
    }

    const Result<ListParseResult> read = ListFile::read(path);
    // A rejected list fills the table as far as it was read, over what was there.
    const ListParseResult list = read ? *read : ListParseResult();
    m_state.storeRecords(list.items);
    Result<> accepted = read ? ListFile::check(list) : Result<>(read.failure());
    if (!accepted) {
        m_view.showMessage(accepted.failure().message(),
                           accepted.failure().kind() == FailureKind::ListUnreadable
                               ? MessageKind::Warning
                               : MessageKind::Outcome);
        // Set after the box: an acknowledgement handled while it was open cannot
        // turn the rejection into a count.
        m_state.listRejected();
        return accepted.failure();
    }
    const auto count = qint32(list.recordCount());
    m_state.listRead(count);
    return count;
}

// The one place the download writes: a staged record, and only on an open port.
bool ListDownload::send(const QByteArray &bytes)
{
    if (!m_state.sendPending() || !m_link.isOpen())
        return true;
    m_state.takeStaged();
    return m_link.send(bytes);
}

// Records counted off so far, told while the list goes out: after a failure the count
// no longer means records.
void ListDownload::reportProgress()
{
    if (m_state.mode() == TransferMode::Downloading)
        emit progress(m_total - std::max<qint32>(0, m_state.recordsLeft()), m_total);
}
