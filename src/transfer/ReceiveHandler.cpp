#include "app/DisplayTextBox.h"
#include "app/MessageBox.h"
#include "app/SerialPortControl.h"
#include "app/frmQVTDownloadList.h"

#include <QLabel>
#include <optional>

// Everything the terminal sends arrives here. The handler keeps no mode of its own:
// recordsLeft, the indicator caption and the display text together say what a chunk
// means, and each step reads them afresh, because a message box shown by an earlier
// step lets further receive events (and the download loop's own changes) in.

namespace {

// The terminal's reply codes; each counts only as the last byte of a chunk.
constexpr char codeSoh = 0x01; // end of an upload
constexpr char codeStx = 0x02; // start, or restart, of an upload
constexpr char codeEot = 0x04; // the terminal timed out during a download
constexpr char codeEnq = 0x05; // the terminal's list memory is full
constexpr char codeAck = 0x06; // the terminal has taken the record just sent

// The trailer an upload ends with: the two characters before SOH, and SOH itself.
constexpr qsizetype trailerLength = 3;

std::optional<QString> lineEventMessage(int event)
{
    switch (event) {
    case SerialPortControl::comEventBreak:
        return QStringLiteral("A Break was received");
    case SerialPortControl::comEventFrame:
        return QStringLiteral("Framing error");
    case SerialPortControl::comEventOverrun:
        return QStringLiteral("Data lost");
    case SerialPortControl::comEventRxOver:
        return QStringLiteral("Receive buffer overflow");
    case SerialPortControl::comEventRxParity:
        return QStringLiteral("Parity error");
    case SerialPortControl::comEventTxFull:
        return QStringLiteral("Transmit buffer full");
    case SerialPortControl::comEventDCB:
        return QStringLiteral("Unexpected error retrieving DCB");
    default:
        return std::nullopt;
    }
}

} // namespace

void frmQVTDownloadList::MSComm1_OnComm()
{
    const int event = MSComm1->CommEvent();
    if (event != SerialPortControl::comEvReceive) {
        // Line events change no transfer state; the transmit threshold and line signal
        // changes are not reported at all.
        if (const auto message = lineEventMessage(event))
            DisplayMessage(*message);
        return;
    }

    const auto uploading = [this] { return lblIndicator->text() == captionUploading; };
    // A chunk handled while one of the boxes below is open may begin an upload; the
    // commands then stay disabled, as they always are while an upload runs.
    const auto enableCommandsUnlessUploading = [this, &uploading] {
        if (!uploading())
            ButtonsSetting(true);
    };

    rxBytes = MSComm1->Input();
    rxText = QString::fromLatin1(rxBytes);
    rxLength = static_cast<qint32>(rxText.size());

    // Kept locally: a chunk handled while one of the boxes below is open overwrites
    // rxBytes, and this chunk must still be judged by its own last byte.
    const std::optional<char> last =
        rxLength > 0 ? std::optional<char>(rxBytes.at(rxLength - 1)) : std::nullopt;

    // A receive event that brought nothing cannot start an upload: emptying the display
    // for it would throw away a list the user may not have saved yet.
    if (recordsLeft == 0 && last) {
        recordsLeft = 1;
        txtDisplay1->setText(QString());
        if (*last != codeStx) {
            lblIndicator->setText(QString::fromLatin1(captionUploading));
            ButtonsSetting(false);
        }
    }

    if (uploading())
        txtDisplay1->appendText(rxText);

    lblIndicator->setHidden(!lblIndicator->isHidden());

    if (!last)
        return;

    if (*last == codeAck && !uploading()) {
        --recordsLeft;
        deviceReady = true;
    }

    if (*last == codeEnq && !uploading()) {
        lblIndicator->setText(QString());
        recordsLeft = 0;
        memoryFullSeen = 1;
        MessageBox::show(
            this,
            QStringLiteral("There are 2048 reconds in the QVT unit, flash memory is full now!"));
        enableCommandsUnlessUploading();
    }

    if (*last == codeEot && !uploading()) {
        lblIndicator->setText(QString());
        MessageBox::show(this, QStringLiteral("Download timeout, please try again!"));
        enableCommandsUnlessUploading();
    }

    if (*last == codeSoh) {
        if (txtDisplay1->textLength() == 0) {
            MessageBox::show(this, QStringLiteral("Please upload list again!"));
        } else if (uploading()) {
            uploadLength = static_cast<qint32>(txtDisplay1->textLength());
            if (uploadLength >= trailerLength) {
                txtDisplay1->setText(txtDisplay1->text().left(uploadLength - trailerLength));
                MessageBox::show(this, QStringLiteral("Upload is successful!"));
            } else {
                MessageBox::show(
                    this, QStringLiteral("Please check list in the QVT terminal. It is empty!"));
            }
            lblIndicator->setText(QString());
            recordsLeft = 0;
        }
        enableCommandsUnlessUploading();
    }

    if (*last == codeStx) {
        txtDisplay1->setText(QString());
        lblIndicator->setText(QString::fromLatin1(captionUploading));
        ButtonsSetting(false);
    }
}

void frmQVTDownloadList::MSComm1_ConnectionLost(const QString &description)
{
    // The port is already closed. Whatever transfer was under way cannot go on, so it
    // ends as a failure: an upload keeps what it captured, and a waiting download loop
    // finds nothing left to send and reports its failure itself once this returns.
    lblIndicator->setText(QString());
    recordsLeft = 0;
    ButtonsSetting(true);

    showDisconnected();

    MessageBox::showPortFailure(this, description);
}
