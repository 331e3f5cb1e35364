#include "ListParser.h"
#include "app/DisplayTextBox.h"
#include "app/SerialPortControl.h"
#include "app/frmQVTDownloadList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

// Lets every other handler run between two passes of the download: the receive
// handler counts the terminal's replies here, Clear and a second Download List run
// here, and so does the window's close. Only such an event can change what a pass
// finds, so while there is nothing to send we sleep until one arrives instead of
// spinning; otherwise we only handle what is already pending, so that the next record
// (the first one above all) is not held back.
void yieldToEventLoop(bool nothingToSend)
{
    QCoreApplication::processEvents(nothingToSend ? QEventLoop::WaitForMoreEvents
                                                  : QEventLoop::AllEvents);
}

// Repaints the window at most once a frame while a download runs. Every record changes
// the display, and against a terminal that answers at once a repaint per record would
// cost many times what sending the record costs, for frames nobody can see. A repaint
// asked for too soon is held back and asked for again when the frame is due; the
// window's text is never held back, only the pixels showing it.
class RepaintPacer : public QObject
{
public:
    explicit RepaintPacer(QWidget *window) : m_window(window)
    {
        m_clock.start();
        m_due.setSingleShot(true);
        m_due.callOnTimeout(this, &RepaintPacer::askAgain);
        window->installEventFilter(this);
    }

    ~RepaintPacer() override
    {
        if (!m_window)
            return;
        m_window->removeEventFilter(this);
        if (m_due.isActive())
            askAgain();
    }

    RepaintPacer(const RepaintPacer &) = delete;
    RepaintPacer &operator=(const RepaintPacer &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::UpdateRequest)
            return false;
        if (m_due.isActive())
            return true;
        const qint64 sinceLast = m_clock.elapsed() - m_lastRepaintMs;
        if (sinceLast >= frameMs) {
            m_lastRepaintMs = m_clock.elapsed();
            return false;
        }
        // The window asks for no other repaint until this one has been delivered.
        m_due.start(int(frameMs - sinceLast));
        return true;
    }

private:
    static constexpr qint64 frameMs = 16;

    void askAgain()
    {
        m_due.stop();
        QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest),
                                    Qt::LowEventPriority);
    }

    QPointer<QWidget> m_window;
    QElapsedTimer m_clock;
    qint64 m_lastRepaintMs = -frameMs;
    QTimer m_due;
};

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
    if (recordsLeft >= listRejected)
        return;

    qint16 recordIndex = 0;
    deviceReady = true;
    sendPending = 0;
    lblIndicator->setText(QString::fromLatin1(captionDownloading));
    ButtonsSetting(false);

    // The window may go away while we wait in the event loop; never touch it then.
    const QPointer<frmQVTDownloadList> self(this);
    const RepaintPacer pacer(this);
    while (recordsLeft > 0) {
        // With a record in flight (or one the closed port would not take) this pass can
        // only end early, until some handler has changed that.
        yieldToEventLoop(sendPending != 0 || !deviceReady);
        // Closing the window closed the port: end without a word so the program can
        // end. A download nested in this one has ended the same way.
        if (!self || m_windowClosing)
            return;

        if (sendPending != 0 || !deviceReady)
            continue;

        // The index can run past the table when a nested download leaves a large
        // count behind; a slot that does not exist counts as an empty one.
        const bool inTable = recordIndex >= 0 && recordIndex < listSlots;
        const QString record = inTable ? listRecords[recordIndex] : QString();
        const qsizetype length = record.size();
        if (length >= 1 && length <= ListParseResult::maxRecordLength && recordsLeft > 0) {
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
