#include "ListDownload.h"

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

namespace {

// Lets every other handler run between two passes of the download: the receive
// handling counts the terminal's replies here, Clear and a second Download List run
// here, and so does the window's close. Only such an event can change what a pass
// finds, so while there is nothing to send we sleep until one arrives instead of
// spinning; otherwise we only handle what is already pending, so that the next record
// (the first one above all) is not held back.
void yieldToEventLoop(bool nothingToSend)
{
    if (!nothingToSend) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The port posts what it read rather than handing it over from inside its own
    // read; handing it over now, not on another trip round the loop, lets the
    // terminal's ACK release the next record at once.
    QCoreApplication::sendPostedEvents();
}

} // namespace

ListDownload::ListDownload(TransferState &state, TransferView &view, TerminalLink &link,
                           QObject *parent)
    : QObject(parent), m_state(state), m_view(view), m_link(link)
{}

DownloadOutcome ListDownload::run(const QString &listPath)
{
    using MessageKind = TransferView::MessageKind;

    if (!m_link.isOpen()) {
        m_view.showMessage(QStringLiteral("Please Open COM Port First"), MessageKind::Outcome);
        return DownloadOutcome::NotStarted;
    }

    m_state.setRecordsLeft(0);
    m_state.setMemoryFullSeen(false);
    m_view.setDisplayText(QString());

    if (listPath.isEmpty()) {
        m_view.showMessage(QStringLiteral("Please open list file first!"), MessageKind::Outcome);
        return DownloadOutcome::NotStarted;
    }

    if (!readList(listPath))
        return DownloadOutcome::ListRejected;
    return sendList();
}

DownloadOutcome ListDownload::sendList()
{
    using MessageKind = TransferView::MessageKind;

    qint16 recordIndex = 0;
    m_state.setDeviceReady(true);
    m_state.setSendPending(false);
    enterMode(m_state, m_view, TransferMode::Downloading);
    m_view.setCommandsEnabled(false);

    // Whoever owns us may go away while we wait in the event loop; never touch it then.
    const QPointer<ListDownload> self(this);
    // While an upload runs, the count is the upload's: the terminal acknowledges nothing
    // then, and a pass that counted a record off would end the upload under its capture.
    const auto nothingToSend = [this] {
        return m_state.sendPending() || !m_state.deviceReady() ||
               m_state.mode() == TransferMode::Uploading;
    };
    while (m_state.recordsLeft() > 0) {
        // With a record in flight (or one the closed port would not take) this pass can
        // only end early, until some handler has changed that.
        yieldToEventLoop(nothingToSend());
        // The program is ending: end without a word. A download nested in this one has
        // ended the same way.
        if (!self || m_abandoned)
            return DownloadOutcome::Abandoned;

        if (nothingToSend())
            continue;

        // The index can run past the table when a nested download leaves a large
        // count behind; a slot that does not exist counts as an empty one.
        const bool inTable = recordIndex >= 0 && recordIndex < TransferState::recordSlots;
        const QString record = inTable ? m_state.record(recordIndex) : QString();
        const qsizetype length = record.size();
        if (length >= 1 && length <= ListParseResult::maxRecordLength &&
            m_state.recordsLeft() > 0) {
            m_state.setSendPending(true);
            m_state.setDeviceReady(false);
            m_view.appendDisplayText(record + QStringLiteral("\r\n"));
            send(record.toLatin1());
        } else {
            m_state.setRecordsLeft(m_state.recordsLeft() - 1);
        }
        ++recordIndex;
    }

    DownloadOutcome outcome = DownloadOutcome::Failed;
    if (m_state.mode() == TransferMode::Downloading) {
        m_state.setSendPending(true);
        if (send(QByteArray(1, Protocol::endMarker))) {
            outcome = DownloadOutcome::Sent;
            m_state.setRecordsLeft(0);
            m_view.showMessage(QStringLiteral("Download Successful!"), MessageKind::Outcome);
        } else {
            // The terminal never got the list's end, so the list was not downloaded. The
            // port reports the loss on its next turn; waiting for it here makes that the
            // one message, and a caller that stops running the event loop once this
            // returns still hears of it.
            while (m_link.isOpen()) {
                yieldToEventLoop(true);
                if (!self || m_abandoned)
                    return DownloadOutcome::Abandoned;
            }
            outcome = DownloadOutcome::LineLost;
        }
    } else if (m_state.memoryFullSeen()) {
        outcome = DownloadOutcome::MemoryFull;
    } else {
        m_view.showMessage(QStringLiteral("Download list failure, please try again!"),
                           MessageKind::Outcome);
    }

    enterMode(m_state, m_view, TransferMode::Idle);
    m_view.setCommandsEnabled(true);
    return outcome;
}

bool ListDownload::readList(const QString &path)
{
    using MessageKind = TransferView::MessageKind;

    m_view.setDisplayText(QString());
    if (path.isEmpty()) {
        m_view.showMessage(QStringLiteral("Please select list file to download!"),
                           MessageKind::Outcome);
        return false;
    }

    const ListFile::Loaded file = ListFile::load(path);
    const ListParseResult &list = file.list;
    const qsizetype stored = std::min<qsizetype>(list.items.size(), TransferState::recordSlots);
    for (qsizetype slot = 0; slot < stored; ++slot)
        m_state.setRecord(slot, list.items.at(slot));
    if (!file.message.isEmpty()) {
        m_view.showMessage(file.message,
                           file.unreadable ? MessageKind::Warning : MessageKind::Outcome);
        // Set after the box: an acknowledgement handled while it was open cannot
        // turn the rejection into a count.
        m_state.setRecordsLeft(TransferState::rejectedCount);
        return false;
    }
    m_state.setRecordsLeft(qint32(list.recordCount()));
    return true;
}

// The one place the download writes: a staged record, and only on an open port.
bool ListDownload::send(const QByteArray &bytes)
{
    if (!m_state.sendPending() || !m_link.isOpen())
        return true;
    m_state.setSendPending(false);
    return m_link.send(bytes);
}
