#include "ReceiveHandler.h"

#include "ActivityStack.h"
#include "DisplayText.h"
#include "Protocol.h"
#include "TransferState.h"
#include "TransferView.h"

#include <optional>

namespace {

using MessageKind = TransferView::MessageKind;

// The trailer an upload ends with: the two characters before SOH, and SOH itself.
constexpr qsizetype trailerLength = 3;
// How long the line must stay silent before the rest of an oversized upload counts as
// over.
constexpr qint64 oversizedQuietMs = 1000;

} // namespace

ReceiveHandler::ReceiveHandler(TransferState &state, DisplayText &display, TransferView &view,
                               ActivityStack &stack, QObject *parent)
    : QObject(parent), m_state(state), m_display(display), m_view(view), m_stack(stack)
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
    m_stack.showMessage(lineErrorMessage(error), MessageKind::Outcome);
}

// A chunk handled while one of the messages below is open may begin an upload; the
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
    // Set before the message opens: chunks that arrive while it is open are the rest of
    // this upload.
    m_discarding = true;
    m_sinceDiscarded.start();
    m_state.uploadEnded();
    emit captureEnded(KeptUploads::Ending::CutOff); // what came so far is kept
    m_stack.showMessage(QStringLiteral("The upload was stopped: it grew larger than %1 MB, far "
                                       "more than any list a terminal holds. What came so far "
                                       "is kept.")
                            .arg(largestUpload / (qsizetype(1024) * 1024)),
                        MessageKind::Outcome, [this] {
                            enableCommandsUnlessUploading();
                            emit uploadFinished(false);
                        });
}

// Once its message is closed: the caption emptied and the count at rest.
void ReceiveHandler::endUpload(bool captured)
{
    m_state.uploadEnded();
    enableCommandsUnlessUploading();
    emit uploadFinished(captured);
}

// How a line splits its bytes into reads is chance: a start code is a start wherever it
// falls, so a read is taken as the pieces that end at each one, and the same bytes give
// the same upload whatever the reads. The indicator still blinks once a read.
void ReceiveHandler::handleChunk(const QByteArray &chunk)
{
    qsizetype from = 0;
    for (qsizetype stx = chunk.indexOf(Protocol::stx); stx >= 0 && stx + 1 < chunk.size();
         stx = chunk.indexOf(Protocol::stx, from)) {
        handlePiece(chunk.sliced(from, stx + 1 - from), Blink::No);
        from = stx + 1;
    }
    handlePiece(from == 0 ? chunk : chunk.sliced(from), Blink::Yes);
}

void ReceiveHandler::handlePiece(const QByteArray &chunk, Blink blink)
{
    const auto blinkOnce = [this, blink] {
        if (blink == Blink::Yes)
            m_view.blinkIndicator();
    };
    if (discarded(chunk)) {
        blinkOnce();
        return;
    }

    const auto uploading = [this] { return m_state.mode() == TransferMode::Uploading; };

    // The chunk's own last byte.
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
        if (m_display.length() > m_uploadLimit) {
            blinkOnce();
            stopOversizedUpload();
            return;
        }
    }

    blinkOnce();

    if (!last)
        return;

    switch (*last) {
    case Protocol::ack:
        if (!uploading())
            m_state.acknowledged();
        return;
    case Protocol::enq:
        if (uploading())
            return;
        m_state.memoryFull();
        m_stack.showMessage(
            QStringLiteral("There are %1 reconds in the QVT unit, flash memory is full now!")
                .arg(Protocol::terminalMemoryRecords),
            MessageKind::Outcome, [this] { enableCommandsUnlessUploading(); });
        return;
    case Protocol::eot:
        if (uploading())
            return;
        m_state.downloadTimedOut();
        m_stack.showMessage(QStringLiteral("Download timeout, please try again!"),
                            MessageKind::Outcome, [this] {
                                enableCommandsUnlessUploading();
                                emit timedOut();
                            });
        return;
    case Protocol::soh:
        if (m_display.length() == 0) {
            m_stack.showMessage(QStringLiteral("Please upload list again!"), MessageKind::Outcome,
                                [this] { enableCommandsUnlessUploading(); });
        } else if (uploading()) {
            const qsizetype uploadLength = m_display.length();
            if (uploadLength >= trailerLength) {
                m_display.truncate(uploadLength - trailerLength);
                emit captureEnded(KeptUploads::Ending::Complete);
                m_stack.showMessage(QStringLiteral("Upload is successful!"), MessageKind::Outcome,
                                    [this] { endUpload(true); });
            } else {
                emit captureEnded(KeptUploads::Ending::Empty);
                m_stack.showMessage(
                    QStringLiteral("Please check list in the QVT terminal. It is empty!"),
                    MessageKind::Outcome, [this] { endUpload(false); });
            }
        } else {
            enableCommandsUnlessUploading();
        }
        return;
    case Protocol::stx:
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
        return;
    default:
        return;
    }
}

void ReceiveHandler::handleConnectionLost(const QString &description)
{
    // Whatever transfer was under way cannot go on, so it ends as a failure: an upload
    // keeps what it captured, and a waiting download finds nothing left to send and
    // reports its failure itself once this message is closed.
    if (m_state.mode() == TransferMode::Uploading)
        emit captureEnded(KeptUploads::Ending::CutOff);
    m_state.connectionLost();
    m_discarding = false;
    m_view.setCommandsEnabled(true);
    m_view.showPortClosed();
    m_stack.showMessage(description, MessageKind::Warning);
}
