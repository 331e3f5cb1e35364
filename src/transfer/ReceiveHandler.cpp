#include "ReceiveHandler.h"

#include "DisplayText.h"
#include "Protocol.h"
#include "TransferState.h"
#include "TransferView.h"

namespace {

// The trailer an upload ends with: the two characters before SOH, and SOH itself.
constexpr qsizetype trailerLength = 3;
// How long the line must stay silent before the rest of an oversized upload counts as
// over.
constexpr qint64 oversizedQuietMs = 1000;

} // namespace

ReceiveHandler::ReceiveHandler(TransferState &state, DisplayText &display, TransferView &view,
                               QObject *parent)
    : QObject(parent), m_state(state), m_display(display), m_view(view)
{}

QString ReceiveHandler::lineErrorMessage(LineError error)
{
    switch (error) {
    case LineError::Break:
        return QStringLiteral("A Break was received");
    case LineError::Framing:
        return QStringLiteral("Framing error");
    case LineError::Overrun:
        return QStringLiteral("Data lost");
    case LineError::ReceiveOverflow:
        return QStringLiteral("Receive buffer overflow");
    case LineError::Parity:
        return QStringLiteral("Parity error");
    case LineError::TransmitFull:
        return QStringLiteral("Transmit buffer full");
    case LineError::ConfigurationLost:
        return QStringLiteral("Unexpected error retrieving DCB");
    }
    return {};
}

void ReceiveHandler::handleLineError(LineError error)
{
    // Line errors change no transfer state.
    m_view.showMessage(lineErrorMessage(error), TransferView::MessageKind::Outcome);
}

// A chunk handled while one of the boxes below is open may begin an upload; the
// commands then stay disabled, as they always are while an upload runs.
void ReceiveHandler::enableCommandsUnlessUploading()
{
    if (m_state.mode() != TransferMode::Uploading)
        m_view.setCommandsEnabled(true);
}

bool ReceiveHandler::discarded(const QByteArray &chunk)
{
    if (!m_discarding)
        return false;
    if (m_sinceDiscarded.isValid() && m_sinceDiscarded.hasExpired(oversizedQuietMs)) {
        m_discarding = false;
        return false;
    }
    m_sinceDiscarded.start();
    if (!chunk.isEmpty() && chunk.back() == Protocol::soh)
        m_discarding = false;
    return true;
}

void ReceiveHandler::stopOversizedUpload()
{
    // Set before the box opens: chunks that arrive while it is open are the rest of
    // this upload.
    m_discarding = true;
    m_sinceDiscarded.start();
    m_state.uploadEnded();
    emit captureEnded(KeptUploads::Ending::CutOff);
    m_view.showMessage(QStringLiteral("The upload was stopped: it grew larger than %1 MB, far "
                                      "more than any list a terminal holds. What came so far "
                                      "is kept.")
                           .arg(largestUpload / (1024 * 1024)),
                       TransferView::MessageKind::Outcome);
    enableCommandsUnlessUploading();
    emit uploadFinished(false);
}

void ReceiveHandler::handleChunk(const QByteArray &chunk)
{
    if (discarded(chunk)) {
        m_view.blinkIndicator();
        return;
    }

    using MessageKind = TransferView::MessageKind;
    const auto uploading = [this] { return m_state.mode() == TransferMode::Uploading; };

    // The chunk's own last byte, even when chunks handled while a box below is open
    // have come and gone meanwhile.
    const std::optional<char> last =
        chunk.isEmpty() ? std::nullopt : std::optional<char>(chunk.back());

    // A chunk that brought nothing cannot start an upload: emptying the display for it
    // would throw away a list the user may not have saved yet.
    if (m_state.recordsLeft() == 0 && last) {
        m_state.uploadClaimed();
        m_display.clear();
        if (*last != Protocol::stx) {
            m_state.uploadBegan();
            m_view.setCommandsEnabled(false);
            emit captureStarted();
        }
    }

    if (uploading()) {
        m_display.append(chunk);
        if (m_display.length() > largestUpload) {
            m_view.blinkIndicator();
            stopOversizedUpload();
            return;
        }
    }

    m_view.blinkIndicator();

    if (!last)
        return;

    if (*last == Protocol::ack && !uploading())
        m_state.acknowledged();

    if (*last == Protocol::enq && !uploading()) {
        m_state.memoryFull();
        m_view.showMessage(
            QStringLiteral("There are %1 reconds in the QVT unit, flash memory is full now!")
                .arg(Protocol::terminalMemoryRecords),
            MessageKind::Outcome);
        enableCommandsUnlessUploading();
    }

    if (*last == Protocol::eot && !uploading()) {
        m_state.downloadTimedOut();
        m_view.showMessage(QStringLiteral("Download timeout, please try again!"),
                           MessageKind::Outcome);
        enableCommandsUnlessUploading();
        emit timedOut();
    }

    if (*last == Protocol::soh) {
        std::optional<bool> finished;
        if (m_display.length() == 0) {
            m_view.showMessage(QStringLiteral("Please upload list again!"), MessageKind::Outcome);
        } else if (uploading()) {
            const qsizetype uploadLength = m_display.length();
            const bool captured = uploadLength >= trailerLength;
            if (captured) {
                m_display.truncate(uploadLength - trailerLength);
                emit captureEnded(KeptUploads::Ending::Complete);
                m_view.showMessage(QStringLiteral("Upload is successful!"), MessageKind::Outcome);
            } else {
                emit captureEnded(KeptUploads::Ending::Empty);
                m_view.showMessage(
                    QStringLiteral("Please check list in the QVT terminal. It is empty!"),
                    MessageKind::Outcome);
            }
            m_state.uploadEnded();
            finished = captured;
        }
        enableCommandsUnlessUploading();
        if (finished)
            emit uploadFinished(*finished);
    }

    if (*last == Protocol::stx) {
        // The terminal starts over: what came before the restart is kept all the same.
        if (uploading()) {
            // The restart code itself, appended above, is no part of what came before
            // it; the display is emptied at once anyway.
            m_display.truncate(m_display.length() - 1);
            emit captureEnded(KeptUploads::Ending::CutOff);
        }
        m_display.clear();
        m_state.uploadBegan();
        m_view.setCommandsEnabled(false);
        emit captureStarted();
    }
}

void ReceiveHandler::handleConnectionLost(const QString &description)
{
    // Whatever transfer was under way cannot go on, so it ends as a failure: an upload
    // keeps what it captured, and a waiting download finds nothing left to send and
    // reports its failure itself once this returns.
    if (m_state.mode() == TransferMode::Uploading)
        emit captureEnded(KeptUploads::Ending::CutOff);
    m_state.connectionLost();
    m_discarding = false;
    m_view.setCommandsEnabled(true);
    m_view.showPortClosed();
    m_view.showMessage(description, TransferView::MessageKind::Warning);
}
