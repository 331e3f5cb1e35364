#include "app/DisplayTextBox.h"
#include "app/SerialPortControl.h"
#include "app/frmQVTDownloadList.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>

namespace {

constexpr int longestRecord = 16;

// Lets every other handler run between two passes of the download: the receive
// handler counts the terminal's replies here, Clear and a second Download List run
// here, and so does the window's close. Only such an event can change what the next
// pass finds, so after a pass that had nothing to send we sleep until one arrives
// instead of spinning; after a pass that did something we only handle what is
// already pending, so that the next record is not held back.
void yieldToEventLoop(bool nothingToDo)
{
    QCoreApplication::processEvents(nothingToDo ? QEventLoop::WaitForMoreEvents
                                                : QEventLoop::AllEvents);
}

} // namespace

void frmQVTDownloadList::cmdDownloadList_Click()
{
    if (!MSComm1->PortOpen()) {
        DisplayMessage(QStringLiteral("Please Open COM Port First"));
        return;
    }

    recordsLeft = 0;
    memoryFullSeen = 0;
    txtDisplay1->setText(QString());

    if (txtFileName.isEmpty()) {
        DisplayMessage(QStringLiteral("Please open list file first!"));
        return;
    }

    ReadListFile(txtFileName);
    if (recordsLeft > 10000)
        return;

    qint16 recordIndex = 0;
    deviceReady = true;
    sendPending = 0;
    lblIndicator->setText(QString::fromLatin1(captionDownloading));
    ButtonsSetting(false);

    // The window may go away while we wait in the event loop; never touch it then.
    const QPointer<frmQVTDownloadList> self(this);
    bool nothingToDo = false;
    while (recordsLeft > 0) {
        yieldToEventLoop(nothingToDo);
        // Closing the window closed the port: end without a word so the program can
        // end. A download nested in this one has ended the same way.
        if (!self || m_windowClosing)
            return;

        if (sendPending != 0 || !deviceReady) {
            nothingToDo = true;
            continue;
        }
        nothingToDo = false;

        // The index can run past the table when a nested download leaves a large
        // count behind; a slot that does not exist counts as an empty one.
        const bool inTable = recordIndex >= 0 && recordIndex < listSlots;
        const QString record = inTable ? listRecords[recordIndex] : QString();
        const qsizetype length = record.size();
        if (length >= 1 && length <= longestRecord && recordsLeft > 0) {
            sendPending = 1;
            deviceReady = false;
            txtDisplay1->appendText(record + QStringLiteral("\r\n"));
            SendToDevice(record);
        } else {
            --recordsLeft;
        }
        ++recordIndex;
    }

    if (lblIndicator->text() == QLatin1String(captionDownloading)) {
        sendPending = 1;
        SendToDevice(QString(QChar(u'\0')));
        recordsLeft = 0;
        DisplayMessage(QStringLiteral("Download Successful!"));
    } else if (memoryFullSeen == 0) {
        DisplayMessage(QStringLiteral("Download list failure, please try again!"));
    }

    lblIndicator->setText(QString());
    ButtonsSetting(true);
}

void frmQVTDownloadList::SendToDevice(const QString &text)
{
    if (sendPending == 1 && MSComm1->PortOpen()) {
        sendPending = 0;
        MSComm1->setOutput(text);
    }
}
