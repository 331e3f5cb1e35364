// What the window does with everything the terminal sends: chunks written to a real
// pty, read by the real serial port control, handled by the real window.

#include "MessageBoxWatcher.h"
#include "PtyPair.h"
#include "QvtTerminal.h"
#include "TestSettings.h"

#include "app/DisplayTextBox.h"
#include "app/LineEventCounters.h"
#include "app/SerialPortControl.h"
#include "app/StatusBar.h"
#include "app/frmQVTDownloadList.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

// The state a chunk arrives in, or the state it leaves behind.
struct TransferSnapshot
{
    qint32 recordsLeft = 0;
    QString caption;
    QByteArray display; // one byte per character
    bool deviceReady = false;
    qint16 memoryFullSeen = 0;
    bool commandsEnabled = true;
};

using CountField = quint64 LineEventCounters::Counts::*;

Q_DECLARE_METATYPE(TransferSnapshot)
Q_DECLARE_METATYPE(CountField)

namespace {

constexpr int portNumber = 3;
const QString idle;
const QString downloading = QString::fromLatin1(frmQVTDownloadList::captionDownloading);
const QString uploading = QString::fromLatin1(frmQVTDownloadList::captionUploading);

const QString memoryFull =
    QStringLiteral("There are 2048 reconds in the QVT unit, flash memory is full now!");
const QString timedOut = QStringLiteral("Download timeout, please try again!");
const QString uploadAgain = QStringLiteral("Please upload list again!");
const QString uploaded = QStringLiteral("Upload is successful!");
const QString emptyUpload = QStringLiteral("Please check list in the QVT terminal. It is empty!");

// Line-error counts that the test raises by hand, as a driver would count them.
class CountersByTest : public LineEventCounters
{
public:
    explicit CountersByTest(std::shared_ptr<Counts> counts) : m_counts(std::move(counts)) {}
    std::optional<Counts> read(int) override { return *m_counts; }

private:
    std::shared_ptr<Counts> m_counts;
};

} // namespace

class tst_ReceiveHandler : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void chunkByArrivalState_data();
    void chunkByArrivalState();
    void uploadSequence_data();
    void uploadSequence();
    void uploadFromTerminal();
    void lineEvent_data();
    void lineEvent();
    void chunkWhileBoxOpen_data();
    void chunkWhileBoxOpen();
    void receiveEventWithoutBytes_data();
    void receiveEventWithoutBytes();
    void cablePulledDuringUpload();
    void cablePulledDuringDownload();
    void acknowledgedEndMarker();

private:
    // Puts the terminal in software on another port, opens it and chooses a list file.
    void useTerminal(QvtTerminal &terminal, const QByteArray &list);
    // Writes one chunk and waits until the window has handled it, boxes included.
    // False when it did not arrive as exactly that one chunk.
    [[nodiscard]] bool deliver(const QByteArray &chunk);
    void arrange(const TransferSnapshot &state);
    QList<bool> commandGroup() const;
    void compareState(const TransferSnapshot &expected);
    void compareMessages(const QStringList &expected);

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<frmQVTDownloadList> m_window;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
    QTemporaryDir m_files;
};

void tst_ReceiveHandler::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_pty = std::make_unique<PtyPair>(*m_settings, portNumber);
    m_window = std::make_unique<frmQVTDownloadList>();
    m_window->show();
    m_boxes = std::make_unique<MessageBoxWatcher>();
    m_window->MSComm1->setCommPort(portNumber);
    m_window->MSComm1->setPortOpen(true);
}

void tst_ReceiveHandler::cleanup()
{
    m_boxes.reset();
    m_window.reset();
    m_pty.reset();
    m_settings.reset();
}

void tst_ReceiveHandler::useTerminal(QvtTerminal &terminal, const QByteArray &list)
{
    m_settings->mapPort(portNumber + 1, terminal.slavePath());
    m_window->MSComm1->setPortOpen(false);
    m_window->MSComm1->setCommPort(portNumber + 1);
    m_window->MSComm1->setPortOpen(true);

    QFile file(m_files.filePath(QStringLiteral("list.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(list);
    m_window->txtFileName = file.fileName();
}

bool tst_ReceiveHandler::deliver(const QByteArray &chunk)
{
    // Every receive event switches the indicator over once, before any box opens.
    const bool hiddenBefore = m_window->lblIndicator->isHidden();
    if (m_pty->write(chunk) != chunk.size())
        return false;
    if (!QTest::qWaitFor([&] { return m_window->lblIndicator->isHidden() != hiddenBefore; },
                         5000)) {
        return false;
    }
    return m_window->rxBytes == chunk;
}

void tst_ReceiveHandler::arrange(const TransferSnapshot &state)
{
    m_window->recordsLeft = state.recordsLeft;
    m_window->lblIndicator->setText(state.caption);
    m_window->txtDisplay1->setText(QString::fromLatin1(state.display));
    m_window->deviceReady = state.deviceReady;
    m_window->memoryFullSeen = state.memoryFullSeen;
    m_window->ButtonsSetting(state.commandsEnabled);
}

QList<bool> tst_ReceiveHandler::commandGroup() const
{
    const frmQVTDownloadList &w = *m_window;
    return {w.cmdOpenListFile->isEnabled(), w.cmdDownloadList->isEnabled(),
            w.cmdSaveList->isEnabled(),     w.cmdClear1->isEnabled(),
            w.btnConnect->isEnabled(),      w.btnDisconnect->isEnabled(),
            w.cmdExit->isEnabled(),         w.mnuAbout->isEnabled()};
}

void tst_ReceiveHandler::compareState(const TransferSnapshot &expected)
{
    QCOMPARE(m_window->txtDisplay1->text().toLatin1(), expected.display);
    QCOMPARE(m_window->lblIndicator->text(), expected.caption);
    QCOMPARE(m_window->recordsLeft, expected.recordsLeft);
    QCOMPARE(m_window->deviceReady, expected.deviceReady);
    QCOMPARE(m_window->memoryFullSeen, expected.memoryFullSeen);
    QCOMPARE(commandGroup(), QList<bool>(8, expected.commandsEnabled));
}

void tst_ReceiveHandler::compareMessages(const QStringList &expected)
{
    QCOMPARE(m_boxes->texts(), expected);
    const QString fault = m_boxes->plainMessageFault();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_ReceiveHandler::chunkByArrivalState_data()
{
    QTest::addColumn<TransferSnapshot>("before");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<TransferSnapshot>("after");
    QTest::addColumn<QStringList>("messages");

    const QByteArray unsaved = "0001\r\n0002\r\n";

    // Idle: recordsLeft 0, whatever the caption.
    const TransferSnapshot idleState{0, idle, unsaved, false, 0, true};
    // The end of a successful download: recordsLeft already 0, the caption not yet emptied.
    const TransferSnapshot downloadEnding{0, downloading, "R1\r\n", false, 0, false};
    const TransferSnapshot uploadBegun{1, uploading, "", false, 0, false};
    auto uploadHolding = [](const QByteArray &display) {
        return TransferSnapshot{1, uploading, display, false, 0, false};
    };

    QTest::newRow("idle, STX") << idleState << QByteArray("\x02") << uploadBegun << QStringList();
    QTest::newRow("idle, data then STX")
        << idleState << QByteArray("ab\x02") << uploadBegun << QStringList();
    QTest::newRow("download ending, STX")
        << downloadEnding << QByteArray("\x02") << uploadBegun << QStringList();
    QTest::newRow("idle, SOH closes a whole upload")
        << idleState << QByteArray("A1\r\nB2\r\n\x01")
        << TransferSnapshot{0, idle, "A1\r\nB2", false, 0, true} << QStringList{uploaded};
    QTest::newRow("idle, SOH in a chunk shorter than 3")
        << idleState << QByteArray("Z\x01") << TransferSnapshot{0, idle, "Z\x01", false, 0, true}
        << QStringList{emptyUpload};
    QTest::newRow("idle, ACK begins an upload")
        << idleState << QByteArray("\x06") << uploadHolding("\x06") << QStringList();
    QTest::newRow("idle, ENQ begins an upload")
        << idleState << QByteArray("\x05") << uploadHolding("\x05") << QStringList();
    QTest::newRow("idle, EOT begins an upload")
        << idleState << QByteArray("\x04") << uploadHolding("\x04") << QStringList();
    QTest::newRow("idle, data begins an upload")
        << idleState << QByteArray("0003\r\n") << uploadHolding("0003\r\n") << QStringList();
    QTest::newRow("download ending, ACK begins an upload")
        << downloadEnding << QByteArray("\x06") << uploadHolding("\x06") << QStringList();

    const TransferSnapshot uploadUnderWay = uploadHolding("0001\r\n");
    QTest::newRow("uploading, SOH")
        << uploadUnderWay << QByteArray("0002\r\n\x01")
        << TransferSnapshot{0, idle, "0001\r\n0002", false, 0, true} << QStringList{uploaded};
    QTest::newRow("uploading, STX starts again")
        << uploadUnderWay << QByteArray("junk\x02") << uploadBegun << QStringList();
    QTest::newRow("uploading, ACK is data") << uploadUnderWay << QByteArray("00\x06")
                                            << uploadHolding("0001\r\n00\x06") << QStringList();
    QTest::newRow("uploading, ENQ is data")
        << uploadUnderWay << QByteArray("\x05") << uploadHolding("0001\r\n\x05") << QStringList();
    QTest::newRow("uploading, EOT is data")
        << uploadUnderWay << QByteArray("\x04") << uploadHolding("0001\r\n\x04") << QStringList();
    QTest::newRow("uploading, codes inside data")
        << uploadUnderWay << QByteArray("\x01\x02\x06z") << uploadHolding("0001\r\n\x01\x02\x06z")
        << QStringList();
    QTest::newRow("uploading over a waiting download, SOH")
        << TransferSnapshot{4, uploading, "0001\r\n", true, 0, false} << QByteArray("\x01")
        << TransferSnapshot{0, idle, "0001", true, 0, true} << QStringList{uploaded};

    const TransferSnapshot downloadState{3, downloading, "R1\r\n", false, 0, false};
    auto downloadWith = [&](qint32 left, bool ready) {
        return TransferSnapshot{left, downloading, "R1\r\n", ready, 0, false};
    };
    QTest::newRow("downloading, ACK")
        << downloadState << QByteArray("\x06") << downloadWith(2, true) << QStringList();
    QTest::newRow("downloading, ACK not last")
        << downloadState << QByteArray("\x06\r") << downloadWith(3, false) << QStringList();
    QTest::newRow("downloading, ENQ")
        << downloadState << QByteArray("\x05")
        << TransferSnapshot{0, idle, "R1\r\n", false, 1, true} << QStringList{memoryFull};
    QTest::newRow("downloading, EOT")
        << downloadState << QByteArray("\x04")
        << TransferSnapshot{3, idle, "R1\r\n", false, 0, true} << QStringList{timedOut};
    QTest::newRow("downloading, SOH")
        << downloadState << QByteArray("\x01")
        << TransferSnapshot{3, downloading, "R1\r\n", false, 0, true} << QStringList();
    QTest::newRow("downloading with an empty display, SOH")
        << TransferSnapshot{3, downloading, "", false, 0, false} << QByteArray("\x01")
        << TransferSnapshot{3, downloading, "", false, 0, true} << QStringList{uploadAgain};
    QTest::newRow("downloading, STX")
        << downloadState << QByteArray("\x02")
        << TransferSnapshot{3, uploading, "", false, 0, false} << QStringList();
    QTest::newRow("downloading, other")
        << downloadState << QByteArray("abc") << downloadState << QStringList();

    const TransferSnapshot stalled{3, idle, "R1\r\n", false, 0, true};
    QTest::newRow("stalled, ACK") << stalled << QByteArray("\x06")
                                  << TransferSnapshot{2, idle, "R1\r\n", true, 0, true}
                                  << QStringList();
    QTest::newRow("stalled, EOT") << stalled << QByteArray("\x04") << stalled
                                  << QStringList{timedOut};
    QTest::newRow("stalled, SOH") << stalled << QByteArray("\x01") << stalled << QStringList();

    const TransferSnapshot rejected{10001, idle, "", false, 0, true};
    QTest::newRow("rejected list, ACK")
        << rejected << QByteArray("\x06") << TransferSnapshot{10000, idle, "", true, 0, true}
        << QStringList();
    QTest::newRow("rejected list, ENQ")
        << rejected << QByteArray("\x05") << TransferSnapshot{0, idle, "", false, 1, true}
        << QStringList{memoryFull};
    QTest::newRow("rejected list, SOH")
        << rejected << QByteArray("\x01") << rejected << QStringList{uploadAgain};
    QTest::newRow("rejected list, STX")
        << rejected << QByteArray("\x02") << TransferSnapshot{10001, uploading, "", false, 0, false}
        << QStringList();
    QTest::newRow("rejected list, other")
        << rejected << QByteArray("0001\r\n") << rejected << QStringList();
    QTest::newRow("after a stalled download, ACK")
        << TransferSnapshot{-1, idle, "R1\r\n", false, 0, true} << QByteArray("\x06")
        << TransferSnapshot{-2, idle, "R1\r\n", true, 0, true} << QStringList();
}

void tst_ReceiveHandler::chunkByArrivalState()
{
    QFETCH(TransferSnapshot, before);
    QFETCH(QByteArray, chunk);
    QFETCH(TransferSnapshot, after);
    QFETCH(QStringList, messages);

    arrange(before);
    QVERIFY(deliver(chunk));
    compareState(after);
    compareMessages(messages);
}

void tst_ReceiveHandler::uploadSequence_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("STX alone, data, CR LF SOH")
        << QList<QByteArray>{"\x02", "0001\r\n0002\r\n", "0003\r\n0004\r\n", "0005\r\n\x01"}
        << QByteArray("0001\r\n0002\r\n0003\r\n0004\r\n0005") << QStringList{uploaded};
    QTest::newRow("three characters ending in SOH")
        << QList<QByteArray>{"\r\n\x01"} << QByteArray() << QStringList{uploaded};
    QTest::newRow("STX SOH") << QList<QByteArray>{"\x02\x01"} << QByteArray("\x02\x01")
                             << QStringList{emptyUpload};
    QTest::newRow("STX, then SOH alone")
        << QList<QByteArray>{"\x02", "\x01"} << QByteArray("\x01") << QStringList{emptyUpload};
    QTest::newRow("STX in the middle of an upload")
        << QList<QByteArray>{"\x02", "0001\r\n0002\r\n", "00\x02", "0009\r\n\x01"}
        << QByteArray("0009") << QStringList{uploaded};
    QTest::newRow("reply codes as data")
        << QList<QByteArray>{"\x02", "\x06", "\x05", "\x04", "\r\n\x01"}
        << QByteArray("\x06\x05\x04") << QStringList{uploaded};
}

void tst_ReceiveHandler::uploadSequence()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, display);
    QFETCH(QStringList, messages);

    m_window->txtDisplay1->setText(QStringLiteral("typed by the user"));
    for (const QByteArray &chunk : chunks)
        QVERIFY(deliver(chunk));

    compareState({0, idle, display, false, 0, true});
    compareMessages(messages);
}

void tst_ReceiveHandler::uploadFromTerminal()
{
    // The terminal's own upload: STX, a pause, records in chunks, the last ending CR LF SOH.
    QvtTerminal terminal({.uploadChunkRecords = 3, .uploadChunkGapMs = 20});
    useTerminal(terminal, {});

    QList<QByteArray> records;
    QByteArray expected;
    for (int i = 1; i <= 20; ++i) {
        records += QByteArray::number(100000 + i);
        expected += records.back() + "\r\n";
    }
    expected.chop(2);
    terminal.setRecords(records);

    QVERIFY(terminal.startUpload());
    QVERIFY(m_boxes->waitForBoxes(1));
    compareState({0, idle, expected, false, 0, true});
    compareMessages({uploaded});
}

void tst_ReceiveHandler::lineEvent_data()
{
    QTest::addColumn<CountField>("counter");
    QTest::addColumn<QString>("message");

    using Counts = LineEventCounters::Counts;
    QTest::newRow("break") << &Counts::brk << QStringLiteral("A Break was received");
    QTest::newRow("framing") << &Counts::frame << QStringLiteral("Framing error");
    QTest::newRow("overrun") << &Counts::overrun << QStringLiteral("Data lost");
    QTest::newRow("buffer overflow")
        << &Counts::bufferOverrun << QStringLiteral("Receive buffer overflow");
    QTest::newRow("parity") << &Counts::parity << QStringLiteral("Parity error");
}

void tst_ReceiveHandler::lineEvent()
{
    QFETCH(CountField, counter);
    QFETCH(QString, message);

    auto counts = std::make_shared<LineEventCounters::Counts>();
    m_window->MSComm1->setLineEventCounters(std::make_unique<CountersByTest>(counts));

    // In the middle of a download, which a line error leaves where it was.
    const TransferSnapshot downloadState{3, downloading, "R1\r\n", false, 0, false};
    arrange(downloadState);
    const bool hidden = m_window->lblIndicator->isHidden();

    ++((*counts).*counter);
    QVERIFY(m_boxes->waitForBoxes(1));
    QTest::qWait(3 * SerialPortControl::lineCounterPollMs); // no second box follows

    compareState(downloadState);
    compareMessages({message});
    QCOMPARE(m_window->lblIndicator->isHidden(), hidden);
}

void tst_ReceiveHandler::chunkWhileBoxOpen_data()
{
    QTest::addColumn<TransferSnapshot>("before");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("whileOpen");
    QTest::addColumn<TransferSnapshot>("after");
    QTest::addColumn<QStringList>("messages");

    const TransferSnapshot uploadUnderWay{1, uploading, "0001\r\n", false, 0, false};
    const TransferSnapshot downloadState{3, downloading, "R1\r\n", false, 0, false};

    // The upload has just been cut, its caption not yet emptied: more data lands on the
    // cut text, and closing the box resets the transfer all the same.
    QTest::newRow("upload closed, more data")
        << uploadUnderWay << QByteArray("0002\r\n\x01") << QByteArray("0003\r\n")
        << TransferSnapshot{0, idle, "0001\r\n00020003\r\n", false, 0, true}
        << QStringList{uploaded};
    // The box's own chunk still decides what happens after it: the later STX does not
    // make the closed upload run on.
    QTest::newRow("upload closed, upload restarts")
        << uploadUnderWay << QByteArray("0002\r\n\x01") << QByteArray("\x02")
        << TransferSnapshot{0, idle, "", false, 0, true} << QStringList{uploaded};
    QTest::newRow("time-out, then an acknowledgement")
        << downloadState << QByteArray("\x04") << QByteArray("\x06")
        << TransferSnapshot{2, idle, "R1\r\n", true, 0, true} << QStringList{timedOut};
    // With recordsLeft already 0 the acknowledgement begins an upload; the commands stay
    // disabled once the box is closed, since an upload is running.
    QTest::newRow("memory full, then an acknowledgement")
        << downloadState << QByteArray("\x05") << QByteArray("\x06")
        << TransferSnapshot{1, uploading, "\x06", false, 1, false} << QStringList{memoryFull};
    QTest::newRow("time-out, then an upload starts")
        << downloadState << QByteArray("\x04") << QByteArray("\x02")
        << TransferSnapshot{3, uploading, "", false, 0, false} << QStringList{timedOut};
    QTest::newRow("nothing to close, then an upload starts")
        << TransferSnapshot{5, idle, "", false, 0, true} << QByteArray("\x01") << QByteArray("\x02")
        << TransferSnapshot{5, uploading, "", false, 0, false} << QStringList{uploadAgain};
}

void tst_ReceiveHandler::chunkWhileBoxOpen()
{
    QFETCH(TransferSnapshot, before);
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, whileOpen);
    QFETCH(TransferSnapshot, after);
    QFETCH(QStringList, messages);

    arrange(before);
    bool arrivedWhole = false;
    bool handledWhileOpen = false;
    m_boxes->setActionWhileOpen([&](const RecordedBox &box) {
        if (box.index != 0)
            return;
        arrivedWhole = m_window->rxBytes == chunk;
        handledWhileOpen = deliver(whileOpen);
    });

    // The two chunks switch the indicator over twice, so wait for the first box instead.
    QCOMPARE(m_pty->write(chunk), chunk.size());
    QVERIFY(m_boxes->waitForBoxes(1));
    QVERIFY(arrivedWhole);
    QVERIFY(handledWhileOpen);
    compareState(after);
    compareMessages(messages);
}

void tst_ReceiveHandler::receiveEventWithoutBytes_data()
{
    QTest::addColumn<TransferSnapshot>("state");

    QTest::newRow("idle, unsaved list shown")
        << TransferSnapshot{0, idle, "0001\r\n0002\r\n", false, 0, true};
    QTest::newRow("idle, empty display") << TransferSnapshot{0, idle, "", false, 0, true};
    QTest::newRow("downloading") << TransferSnapshot{3, downloading, "R1\r\n", false, 0, false};
    QTest::newRow("uploading") << TransferSnapshot{1, uploading, "0001\r\n", false, 0, false};
}

void tst_ReceiveHandler::receiveEventWithoutBytes()
{
    QFETCH(TransferSnapshot, state);

    // A receive event whose bytes are gone by the time it is handled: the control's
    // event number still says "received", and nothing is waiting.
    arrange({10001, idle, "", false, 0, true});
    QVERIFY(deliver("x"));
    QCOMPARE(m_window->MSComm1->CommEvent(), int(SerialPortControl::comEvReceive));
    QCOMPARE(m_window->MSComm1->InBufferCount(), 0);

    arrange(state);
    const bool hidden = m_window->lblIndicator->isHidden();
    m_window->MSComm1_OnComm();

    QCOMPARE(m_window->rxLength, 0);
    QVERIFY(m_window->rxBytes.isEmpty());
    QCOMPARE(m_window->lblIndicator->isHidden(), !hidden); // still a receive event
    compareState(state);
    compareMessages({});
}

void tst_ReceiveHandler::cablePulledDuringUpload()
{
    for (const QByteArray &chunk : {QByteArray("\x02"), QByteArray("0001\r\n0002\r\n")})
        QVERIFY(deliver(chunk));
    QCOMPARE(m_window->lblIndicator->text(), uploading);

    m_pty->closeMaster();
    QVERIFY(m_boxes->waitForBoxes(1));

    QCOMPARE(m_boxes->count(), 1);
    const RecordedBox box = m_boxes->boxes().front();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QVERIFY2(box.text.contains(m_pty->slavePath()), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("lost")), qPrintable(box.text));

    QVERIFY(!m_window->MSComm1->PortOpen());
    QCOMPARE(m_window->txtDisplay1->text(), QStringLiteral("0001\r\n0002\r\n"));
    QCOMPARE(m_window->lblIndicator->text(), idle);
    QCOMPARE(m_window->recordsLeft, 0);
    QCOMPARE(m_window->sbrStatus->panelText(QStringLiteral("Status")), QString());
    QCOMPARE(m_window->sbrStatus->panelText(QStringLiteral("Settings")), QString());
    // As after DISCONNECT: the list commands off, the rest of the group back.
    QCOMPARE(commandGroup(), (QList<bool>{false, false, false, true, true, true, true, true}));
}

void tst_ReceiveHandler::cablePulledDuringDownload()
{
    QvtTerminal terminal;
    useTerminal(terminal, "0001\r\n0002\r\n0003\r\n");
    terminal.setFault(QvtTerminal::Fault::PullCable, 2);
    // Should the download wait for ever, Clear ends it and the checks below fail.
    QTimer::singleShot(20000, m_window.get(), &frmQVTDownloadList::cmdClear1_Click);

    m_window->cmdDownloadList_Click(); // returns once the download has ended

    const QList<RecordedBox> boxes = m_boxes->boxes();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(boxes[0].text.contains(terminal.slavePath()), qPrintable(boxes[0].text));
    QCOMPARE(boxes[1].text, QStringLiteral("Download list failure, please try again!"));

    QCOMPARE(terminal.programWrites(), (QList<QByteArray>{"0001", "0002"}));
    QCOMPARE(m_window->txtDisplay1->text(), QStringLiteral("0001\r\n0002\r\n"));
    QCOMPARE(m_window->lblIndicator->text(), idle);
    QCOMPARE(m_window->recordsLeft, 0);
    QCOMPARE(m_window->sbrStatus->panelText(QStringLiteral("Status")), QString());
    QCOMPARE(m_window->sbrStatus->panelText(QStringLiteral("Settings")), QString());
    // The download's own end sets the whole group, the list commands included.
    QCOMPARE(commandGroup().mid(3), QList<bool>(5, true));
}

void tst_ReceiveHandler::acknowledgedEndMarker()
{
    // A terminal that acknowledges the end marker while "Download Successful!" is still
    // open: recordsLeft is already 0, so the ACK begins an upload; closing the box then
    // ends the download, which cuts that upload short.
    QvtTerminal terminal({.ackEndMarker = true});
    useTerminal(terminal, "0001\r\n");
    bool ackHandled = false;
    m_boxes->setActionWhileOpen([&](const RecordedBox &box) {
        if (box.index != 0)
            return;
        const bool hidden = m_window->lblIndicator->isHidden();
        ackHandled =
            QTest::qWaitFor([&] { return m_window->lblIndicator->isHidden() != hidden; }, 5000) &&
            m_window->rxBytes == "\x06";
    });

    m_window->cmdDownloadList_Click();

    QVERIFY(ackHandled);
    QCOMPARE(terminal.programWrites(), (QList<QByteArray>{"0001", QByteArray(1, '\0')}));
    compareMessages({QStringLiteral("Download Successful!")});
    compareState({1, idle, "\x06", true, 0, true});
}

QTEST_MAIN(tst_ReceiveHandler)
#include "tst_receivehandler.moc"
