#include "ListTransfer.h"

#include "Protocol.h"
#include "TransferView.h"

#include <algorithm>
#include <utility>

namespace {

// The terminal's reply codes: a capture of nothing else is no upload.
bool onlyReplyCodes(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) {
        return byte == Protocol::soh || byte == Protocol::stx || byte == Protocol::eot ||
               byte == Protocol::enq || byte == Protocol::ack;
    });
}

} // namespace

ListTransfer::ListTransfer(TerminalLink &link, TransferView &view, QObject *parent)
    : QObject(parent), m_link(link), m_view(view), m_state(view), m_display(view), m_stack(view),
      m_download(m_state, m_display, view, m_link, m_stack),
      m_receive(m_state, m_display, view, m_stack)
{
    connect(&link, &TerminalLink::dataReceived, this, &ListTransfer::handleReceived);
    connect(&link, &TerminalLink::lineError, this, &ListTransfer::handleLineError);
    connect(&link, &TerminalLink::connectionLost, this,
            [this](const Failure &lost) { handleConnectionLost(lost.message()); });
    connect(&m_stack, &ActivityStack::wakeUp, this, &ListTransfer::resume);
    connect(&m_download, &ListDownload::progress, this, &ListTransfer::progress);
    connect(&m_download, &ListDownload::wrote, this, &ListTransfer::onRecordWritten);
    connect(&m_download, &ListDownload::ended, this, [this](const Result<> &outcome) {
        if (!m_download.running())
            m_replyTimer.stop();
        emit downloadEnded(outcome);
    });
    // A download's end cuts short an upload the terminal began in its last moments.
    connect(&m_download, &ListDownload::uploadCutShort, this,
            [this] { endKeptCapture(KeptUploads::Ending::CutOff); });
    connect(&m_receive, &ReceiveHandler::timedOut, this, [this] {
        emit timedOut();
        // Nobody is there to press Clear after a time-out: the download ends as Clear
        // would end it.
        if (m_unattended)
            clear();
    });
    connect(&m_receive, &ReceiveHandler::uploadFinished, this, &ListTransfer::uploadFinished);
    connect(&m_receive, &ReceiveHandler::captureStarted, &m_kept, &KeptUploads::begin);
    connect(&m_receive, &ReceiveHandler::captureEnded, this, &ListTransfer::endKeptCapture);
    connect(&m_kept, &KeptUploads::keepFailed, this, &ListTransfer::keepFailed);

    m_replyTimer.setSingleShot(true);
    connect(&m_replyTimer, &QTimer::timeout, this, &ListTransfer::onReplyTimeout);
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(settleMs);
    connect(&m_quiet, &QTimer::timeout, this, &ListTransfer::onSettled);
}

ListTransfer::~ListTransfer() = default;

void ListTransfer::download(const QString &listPath)
{
    m_download.start(listPath);
}

void ListTransfer::send(const ListParseResult &list)
{
    m_settling = list;
    m_settleBound.setRemainingTime(longestSettleMs);
    m_quiet.start();
}

void ListTransfer::onSettled()
{
    if (!m_settling)
        return;
    const ListParseResult list = *std::exchange(m_settling, std::nullopt);
    m_download.startWith(list);
}

void ListTransfer::resume()
{
    m_download.resume();
}

void ListTransfer::handleReceived(const QByteArray &chunk)
{
    if (m_settling) {
        // Not a reply to this list: nothing of it has gone out yet.
        if (!m_settleBound.hasExpired())
            m_quiet.start();
        return;
    }
    m_receive.handleChunk(chunk);
    resume();
}

void ListTransfer::handleLineError(LineError error)
{
    m_receive.handleLineError(error);
}

void ListTransfer::handleConnectionLost(const QString &description)
{
    emit connectionLost(m_state.mode());
    m_receive.handleConnectionLost(description);
    endSettling(FailureKind::LineLost);
    resume();
}

void ListTransfer::clear()
{
    endKeptCapture(KeptUploads::Ending::CutOff); // an upload given up is kept as it came
    m_receive.clear();
    m_display.clear();
    m_state.cleared();
    resume();
}

void ListTransfer::endCapture()
{
    endKeptCapture(KeptUploads::Ending::CutOff);
    m_state.captureEnded();
}

void ListTransfer::abandon()
{
    m_replyTimer.stop();
    m_stack.abandon();
    m_download.abandon();
    endSettling(FailureKind::Abandoned);
}

// A list that waited for its line ends before a record went out.
void ListTransfer::endSettling(FailureKind kind)
{
    if (!m_settling)
        return;
    m_settling.reset();
    m_quiet.stop();
    emit downloadEnded(Failure(kind, QString()));
}

void ListTransfer::keepUnfinishedCapture()
{
    endKeptCapture(KeptUploads::Ending::CutOff);
    m_kept.finishWriting();
}

void ListTransfer::setUnattended(int replyTimeoutMs)
{
    m_unattended = true;
    m_replyTimer.setInterval(replyTimeoutMs);
}

void ListTransfer::onRecordWritten()
{
    // Each write starts the wait for its reply; what the terminal sends meanwhile, a
    // wrong reply or an endless stream, does not.
    if (m_unattended)
        m_replyTimer.start();
}

void ListTransfer::onReplyTimeout()
{
    // Whatever mode a reply left the transfer in: an upload begun inside the send is
    // bounded by the same wait.
    const bool waiting = m_download.running();
    if (!waiting)
        return;
    emit replyTimedOut(m_state.mode() == TransferMode::Uploading);
    clear();
}

void ListTransfer::endKeptCapture(KeptUploads::Ending ending)
{
    if (!m_kept.capturing())
        return;
    // The reply codes a terminal sends around a download (an ACK of the end marker, a
    // lone EOT) begin an upload by the rules, but hold no list.
    const QByteArray &text = m_display.bytes();
    m_kept.end(text, onlyReplyCodes(text) ? KeptUploads::Ending::Empty : ending);
}
