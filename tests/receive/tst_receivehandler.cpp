// What the window does with everything the terminal sends: chunks written to a real
// pty, read by the real serial port, handled by the window's real transfer.

#include "Controls.h"
#include "EventCounter.h"
#include "LineQueue.h"
#include "MessageBoxWatcher.h"
#include "OwnedTextBox.h"
#include "PortOpening.h"
#include "PtyPair.h"
#include "QvtTerminal.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "TransferStateAccess.h"
#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "serial/DeviceLink.h"
#include "serial/LineEventCounters.h"
#include "serial/SerialPort.h"
#include "transfer/ListTransfer.h"
#include "widgets/StatusBar.h"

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
    bool memoryFullSeen = false;
    bool commandsEnabled = true;
};

using CountField = quint64 LineEventCounters::Counts::*;

Q_DECLARE_METATYPE(TransferSnapshot)
Q_DECLARE_METATYPE(CountField)

namespace {

constexpr int portNumber = 3;
const QString idle;
const QString downloading = QStringLiteral("Downloading......");
const QString uploading = QStringLiteral("Uploading......");

// The mode a caption shows: the transfer reads its mode, the user reads the caption.
TransferMode modeShownBy(const QString &caption)
{
    if (caption == downloading)
        return TransferMode::Downloading;
    if (caption == uploading)
        return TransferMode::Uploading;
    return TransferMode::Idle;
}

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
    void sameUploadWhereverTheReadsSplit();
    void uploadBlinkOnceAFrameAndWholeAtTheBox();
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
    // Writes one chunk and waits until the transfer has handled it, boxes included.
    // False when it did not arrive as exactly that one chunk.
    enum class Boxes
    {
        Settle,    // the boxes the chunk brings are answered, and what follows them runs
        LeaveOpen, // a box of the test's own is open: nothing more is waited for
    };
    [[nodiscard]] bool deliver(const QByteArray &chunk, Boxes boxes = Boxes::Settle);
    QString writeList(const QByteArray &list);
    [[nodiscard]] bool startDownload(int records);
    [[nodiscard]] bool recordArrives(const QByteArray &record);
    void arrange(const TransferSnapshot &state);
    QList<bool> commandGroup() const;
    void compareState(const TransferSnapshot &expected);
    void compareMessages(const QStringList &expected);
    QLabel *indicator() const { return control<QLabel>(*m_window, "lblIndicator"); }
    DisplayTextBox *displayBox() const { return control<DisplayTextBox>(*m_window, "txtDisplay1"); }
    StatusBar *statusBar() const { return control<StatusBar>(*m_window, "sbrStatus"); }
    TransferStateHandle transferState() const { return TransferStateHandle(transferOf(*m_window)); }
    void compareEndedWithThePortClosed(const QString &displayed) const;

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
    QTemporaryDir m_files;
    // The chunks the transfer has read: the last one, and how many so far.
    QByteArray m_lastChunk;
    int m_chunkCount = 0;
};

// A transfer the lost connection ended: what was shown stays, the state is idle with
// nothing left, and the port's panels are empty.
void tst_ReceiveHandler::compareEndedWithThePortClosed(const QString &displayed) const
{
    QCOMPARE(displayBox()->text(), displayed);
    QCOMPARE(indicator()->text(), idle);
    QCOMPARE(transferState().mode(), TransferMode::Idle);
    QCOMPARE(transferState().recordsLeft(), 0);
    QCOMPARE(panelText(*statusBar(), QStringLiteral("Status")), QString());
    QCOMPARE(panelText(*statusBar(), QStringLiteral("Settings")), QString());
}

void tst_ReceiveHandler::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_pty = std::make_unique<PtyPair>(*m_settings, portNumber);
    m_window = std::make_unique<MainWindow>();
    m_lastChunk.clear();
    m_chunkCount = 0;
    connect(&serialPortOf(*m_window), &SerialPort::dataReceived, this,
            [this](const QByteArray &chunk) {
                m_lastChunk = chunk;
                ++m_chunkCount;
            });
    m_window->show();
    m_boxes = std::make_unique<MessageBoxWatcher>();
    QVERIFY(connectWindow(*m_window, portNumber));
}

void tst_ReceiveHandler::cleanup()
{
    if (m_boxes)
        m_boxes->releaseHeld();
    m_boxes.reset();
    m_window.reset();
    m_pty.reset();
    m_settings.reset();
}

void tst_ReceiveHandler::useTerminal(QvtTerminal &terminal, const QByteArray &list)
{
    m_settings->mapPort(portNumber + 1, terminal.slavePath());
    QVERIFY(connectWindow(*m_window, portNumber + 1));
    chooseListFile(*m_window, writeList(list));
}

bool tst_ReceiveHandler::deliver(const QByteArray &chunk, Boxes boxes)
{
    // Every receive event switches the indicator over once, before any box opens.
    const bool hiddenBefore = indicator()->isHidden();
    const int chunksBefore = m_chunkCount;
    if (m_pty->write(chunk) != chunk.size())
        return false;
    if (!QTest::qWaitFor([&] { return indicator()->isHidden() != hiddenBefore; }, 5000))
        return false;
    return m_chunkCount == chunksBefore + 1 && m_lastChunk == chunk &&
           (boxes == Boxes::LeaveOpen || m_boxes->settle());
}

QString tst_ReceiveHandler::writeList(const QByteArray &list)
{
    QFile file(m_files.filePath(QStringLiteral("list.txt")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(list) != list.size())
        qFatal("cannot write the list file");
    return file.fileName();
}

// A download of the records R1, R2, ... on the test's pty, as the user starts it; true
// once its first record has reached the terminal.
bool tst_ReceiveHandler::startDownload(int records)
{
    QByteArray list;
    for (int n = 1; n <= records; ++n)
        list += 'R' + QByteArray::number(n) + "\r\n";
    chooseListFile(*m_window, writeList(list));
    control<QPushButton>(*m_window, "cmdDownloadList")->click();
    return m_pty->waitForBytes(2) == "R1";
}

// Whether the terminal's next record to come is record.
bool tst_ReceiveHandler::recordArrives(const QByteArray &record)
{
    return m_pty->waitForBytes(record.size()) == record;
}

// Reaches the state as the user and the terminal reach it: a download of the records R1,
// R2, ... that the terminal answers as the state needs, an upload, a rejected list, or
// text the user typed. Every state a chunk is tried in is one of these.
void tst_ReceiveHandler::arrange(const TransferSnapshot &state)
{
    const auto userTypes = [&] {
        if (displayBox()->text().toLatin1() != state.display)
            displayBox()->setText(QString::fromLatin1(state.display));
    };
    const auto answered = [&](const QString &text) {
        return m_boxes->settle() && !m_boxes->texts().isEmpty() && m_boxes->texts().last() == text;
    };
    const qint32 left = state.recordsLeft;
    if (state.caption == uploading) {
        if (left == 4) {
            // Over a download left waiting: its time-out, and while that message is
            // open an acknowledgement and the start of an upload.
            QVERIFY(startDownload(5));
            m_boxes->holdNext();
            QVERIFY(deliver("\x04"));
            QVERIFY(QTest::qWaitFor([&] { return m_boxes->holding(); }));
            QVERIFY(deliver("\x06"));
            QVERIFY(deliver("\x02"));
            m_boxes->releaseHeld();
        } else {
            QCOMPARE(left, 1);
            QVERIFY(deliver("\x02"));
        }
        if (!state.display.isEmpty())
            QVERIFY(deliver(state.display));
    } else if (state.caption == downloading && left == 0) {
        // The end of a successful download: "Download Successful!" is open.
        QVERIFY(startDownload(1));
        m_boxes->holdNext();
        QVERIFY(deliver("\x06"));
        QVERIFY(recordArrives(QByteArray(1, '\0')));
        QVERIFY(QTest::qWaitFor([&] { return m_boxes->holding(); }));
    } else if (state.caption == downloading) {
        QCOMPARE(left, 3);
        QVERIFY(startDownload(3));
        userTypes();
    } else if (left == 3) {
        // Stalled: the terminal timed out after the first record.
        QVERIFY(startDownload(3));
        QVERIFY(deliver("\x04"));
        QVERIFY(answered(timedOut));
    } else if (left == 5) {
        // Stalled after the second record, and the user emptied the display.
        QVERIFY(startDownload(6));
        QVERIFY(deliver("\x06"));
        QVERIFY(recordArrives("R2"));
        QVERIFY(deliver("\x04"));
        QVERIFY(answered(timedOut));
        userTypes();
    } else if (left == 10001) {
        chooseListFile(*m_window, writeList("12345678901234567\r\n"));
        control<QPushButton>(*m_window, "cmdDownloadList")->click();
        QVERIFY(answered(QStringLiteral("Length can not be bigger than 16 digits in record. 1")));
        userTypes();
    } else if (left == -1) {
        // A stalled download the terminal then acknowledged to its end.
        QVERIFY(startDownload(1));
        QVERIFY(deliver("\x04"));
        QVERIFY(answered(timedOut));
        QVERIFY(deliver("\x06"));
        QVERIFY(answered(QStringLiteral("Download list failure, please try again!")));
    } else {
        QCOMPARE(left, 0);
        userTypes();
    }
    // Where the events led is the state the row names.
    compareState(state);
    m_boxes->clear();
    m_chunkCount = 0;
}

QList<bool> tst_ReceiveHandler::commandGroup() const
{
    const MainWindow &w = *m_window;
    return {control<QPushButton>(w, "cmdOpenListFile")->isEnabled(),
            control<QPushButton>(w, "cmdDownloadList")->isEnabled(),
            control<QPushButton>(w, "cmdSaveList")->isEnabled(),
            control<QPushButton>(w, "cmdClear1")->isEnabled(),
            control<QPushButton>(w, "btnConnect")->isEnabled(),
            control<QPushButton>(w, "btnDisconnect")->isEnabled(),
            control<QPushButton>(w, "cmdExit")->isEnabled(),
            control<QAction>(w, "mnuAbout")->isEnabled()};
}

void tst_ReceiveHandler::compareState(const TransferSnapshot &expected)
{
    QCOMPARE(displayBox()->text().toLatin1(), expected.display);
    // The screen shows that text too, as a box given it alone shows it, once the frame
    // has brought it up to date.
    QVERIFY(QTest::qWaitFor([&] { return displayBox()->showsWholeText(); }));
    OwnedTextBox shownAlone;
    shownAlone.setText(QString::fromLatin1(expected.display));
    QCOMPARE(displayBox()->toPlainText(), shownAlone.toPlainText());
    QCOMPARE(indicator()->text(), expected.caption);
    QCOMPARE(transferState().mode(), modeShownBy(expected.caption));
    QCOMPARE(transferState().recordsLeft(), expected.recordsLeft);
    QCOMPARE(transferState().deviceReady(), expected.deviceReady);
    QCOMPARE(transferState().memoryFullSeen(), expected.memoryFullSeen);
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
    const TransferSnapshot idleState{0, idle, unsaved, false, false, true};
    // The end of a successful download: recordsLeft already 0, the caption not yet emptied,
    // the terminal ready after the last acknowledgement.
    const TransferSnapshot downloadEnding{0, downloading, "R1\r\n", true, false, false};
    const TransferSnapshot uploadBegun{1, uploading, "", false, false, false};
    auto uploadHolding = [](const QByteArray &display, bool deviceReady = false) {
        return TransferSnapshot{1, uploading, display, deviceReady, false, false};
    };

    QTest::newRow("idle, STX") << idleState << QByteArray("\x02") << uploadBegun << QStringList();
    QTest::newRow("idle, data then STX")
        << idleState << QByteArray("ab\x02") << uploadBegun << QStringList();
    QTest::newRow("download ending, STX")
        << downloadEnding << QByteArray("\x02")
        << TransferSnapshot{1, uploading, "", true, false, false} << QStringList();
    QTest::newRow("idle, SOH closes a whole upload")
        << idleState << QByteArray("A1\r\nB2\r\n\x01")
        << TransferSnapshot{0, idle, "A1\r\nB2", false, false, true} << QStringList{uploaded};
    QTest::newRow("idle, SOH in a chunk shorter than 3")
        << idleState << QByteArray("Z\x01")
        << TransferSnapshot{0, idle, "Z\x01", false, false, true} << QStringList{emptyUpload};
    QTest::newRow("idle, ACK begins an upload")
        << idleState << QByteArray("\x06") << uploadHolding("\x06") << QStringList();
    QTest::newRow("idle, ENQ begins an upload")
        << idleState << QByteArray("\x05") << uploadHolding("\x05") << QStringList();
    QTest::newRow("idle, EOT begins an upload")
        << idleState << QByteArray("\x04") << uploadHolding("\x04") << QStringList();
    QTest::newRow("idle, data begins an upload")
        << idleState << QByteArray("0003\r\n") << uploadHolding("0003\r\n") << QStringList();
    QTest::newRow("download ending, ACK begins an upload")
        << downloadEnding << QByteArray("\x06") << uploadHolding("\x06", true) << QStringList();

    const TransferSnapshot uploadUnderWay = uploadHolding("0001\r\n");
    QTest::newRow("uploading, SOH")
        << uploadUnderWay << QByteArray("0002\r\n\x01")
        << TransferSnapshot{0, idle, "0001\r\n0002", false, false, true} << QStringList{uploaded};
    QTest::newRow("uploading, STX starts again")
        << uploadUnderWay << QByteArray("junk\x02") << uploadBegun << QStringList();
    QTest::newRow("uploading, ACK is data") << uploadUnderWay << QByteArray("00\x06")
                                            << uploadHolding("0001\r\n00\x06") << QStringList();
    QTest::newRow("uploading, ENQ is data")
        << uploadUnderWay << QByteArray("\x05") << uploadHolding("0001\r\n\x05") << QStringList();
    QTest::newRow("uploading, EOT is data")
        << uploadUnderWay << QByteArray("\x04") << uploadHolding("0001\r\n\x04") << QStringList();
    QTest::newRow("uploading, codes inside data")
        << uploadUnderWay << QByteArray("\x01\x06z\x05") << uploadHolding("0001\r\n\x01\x06z\x05")
        << QStringList();
    // A start code starts again wherever it falls in the chunk.
    QTest::newRow("uploading, STX inside data")
        << uploadUnderWay << QByteArray("\x01\x02\x06z") << uploadHolding("\x06z") << QStringList();
    QTest::newRow("idle, STX then records")
        << idleState << QByteArray("\x02R1\r\n") << uploadHolding("R1\r\n") << QStringList();
    // The download that waited underneath then ends too, as a failure: the terminal was
    // ready, so it first passes one more slot and counts it off.
    QTest::newRow("uploading over a waiting download, SOH")
        << TransferSnapshot{4, uploading, "0001\r\n", true, false, false} << QByteArray("\x01")
        << TransferSnapshot{-1, idle, "0001", true, false, true}
        << QStringList{uploaded, QStringLiteral("Download list failure, please try again!")};

    const TransferSnapshot downloadState{3, downloading, "R1\r\n", false, false, false};
    auto downloadWith = [&](qint32 left, bool ready) {
        return TransferSnapshot{left, downloading, "R1\r\n", ready, false, false};
    };
    // The download sends its next record at once.
    QTest::newRow("downloading, ACK")
        << downloadState << QByteArray("\x06")
        << TransferSnapshot{2, downloading, "R1\r\nR2\r\n", false, false, false} << QStringList();
    QTest::newRow("downloading, ACK not last")
        << downloadState << QByteArray("\x06\r") << downloadWith(3, false) << QStringList();
    QTest::newRow("downloading, ENQ")
        << downloadState << QByteArray("\x05")
        << TransferSnapshot{0, idle, "R1\r\n", false, true, true} << QStringList{memoryFull};
    QTest::newRow("downloading, EOT")
        << downloadState << QByteArray("\x04")
        << TransferSnapshot{3, idle, "R1\r\n", false, false, true} << QStringList{timedOut};
    QTest::newRow("downloading, SOH")
        << downloadState << QByteArray("\x01")
        << TransferSnapshot{3, downloading, "R1\r\n", false, false, true} << QStringList();
    QTest::newRow("downloading with an empty display, SOH")
        << TransferSnapshot{3, downloading, "", false, false, false} << QByteArray("\x01")
        << TransferSnapshot{3, downloading, "", false, false, true} << QStringList{uploadAgain};
    QTest::newRow("downloading, STX")
        << downloadState << QByteArray("\x02")
        << TransferSnapshot{3, uploading, "", false, false, false} << QStringList();
    QTest::newRow("downloading, STX then ACK")
        << downloadState << QByteArray("\x02\x06")
        << TransferSnapshot{3, uploading, "\x06", false, false, false} << QStringList();
    QTest::newRow("downloading, other")
        << downloadState << QByteArray("abc") << downloadState << QStringList();

    const TransferSnapshot stalled{3, idle, "R1\r\n", false, false, true};
    QTest::newRow("stalled, ACK") << stalled << QByteArray("\x06")
                                  << TransferSnapshot{2, idle, "R1\r\nR2\r\n", false, false, true}
                                  << QStringList();
    QTest::newRow("stalled, EOT") << stalled << QByteArray("\x04") << stalled
                                  << QStringList{timedOut};
    QTest::newRow("stalled, SOH") << stalled << QByteArray("\x01") << stalled << QStringList();

    const TransferSnapshot rejected{10001, idle, "", false, false, true};
    QTest::newRow("rejected list, ACK")
        << rejected << QByteArray("\x06") << TransferSnapshot{10000, idle, "", true, false, true}
        << QStringList();
    QTest::newRow("rejected list, ENQ")
        << rejected << QByteArray("\x05") << TransferSnapshot{0, idle, "", false, true, true}
        << QStringList{memoryFull};
    QTest::newRow("rejected list, SOH")
        << rejected << QByteArray("\x01") << rejected << QStringList{uploadAgain};
    QTest::newRow("rejected list, STX")
        << rejected << QByteArray("\x02")
        << TransferSnapshot{10001, uploading, "", false, false, false} << QStringList();
    QTest::newRow("rejected list, other")
        << rejected << QByteArray("0001\r\n") << rejected << QStringList();
    QTest::newRow("after a stalled download, ACK")
        << TransferSnapshot{-1, idle, "R1\r\n", true, false, true} << QByteArray("\x06")
        << TransferSnapshot{-2, idle, "R1\r\n", true, false, true} << QStringList();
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
    QTest::newRow("STX SOH") << QList<QByteArray>{"\x02\x01"} << QByteArray("\x01")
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

    displayBox()->setText(QStringLiteral("typed by the user"));
    for (const QByteArray &chunk : chunks)
        QVERIFY(deliver(chunk));

    compareState({0, idle, display, false, false, true});
    compareMessages(messages);
}

void tst_ReceiveHandler::uploadFromTerminal()
{
    // The terminal's own upload: STX, a pause, records in chunks, the last ending CR LF SOH.
    QvtTerminal terminal({.uploadChunkRecords = 3, .uploadChunkGapMs = 20, .holdAfterStx = true});
    useTerminal(terminal, {});

    QList<QByteArray> records;
    QByteArray expected;
    for (int i = 1; i <= 20; ++i) {
        records += QByteArray::number(100000 + i);
        expected += records.back() + "\r\n";
    }
    expected.chop(2);
    terminal.setRecords(records);

    const int chunksBefore = m_chunkCount;
    QVERIFY(terminal.startUpload());
    // The STX is taken on its own, as the terminal's pause lets a real line do it.
    QVERIFY(QTest::qWaitFor([&] { return m_chunkCount == chunksBefore + 1; }));
    QCOMPARE(m_lastChunk, QByteArray(1, QvtCode::stx));
    terminal.releaseUpload();
    QVERIFY(m_boxes->waitForBoxes(1));
    compareState({0, idle, expected, false, false, true});
    compareMessages({uploaded});
}

// How a line splits an upload into reads is chance: split anywhere, the same bytes give
// the same list, and a start code is never part of it, even in the read of the records
// after it (as a device server that packs bytes gives them).
void tst_ReceiveHandler::sameUploadWhereverTheReadsSplit()
{
    const QByteArray upload = "\x02R1\r\nR2\r\n\x01";
    for (qsizetype at = 0; at < upload.size(); ++at) {
        const QList<QByteArray> reads =
            at == 0 ? QList<QByteArray>{upload}
                    : QList<QByteArray>{upload.first(at), upload.sliced(at)};
        m_boxes->clear();
        for (const QByteArray &read : reads)
            QVERIFY2(deliver(read), qPrintable(QStringLiteral("split at %1").arg(at)));
        QVERIFY2(
            displayBox()->text().toLatin1() == "R1\r\nR2",
            qPrintable(QStringLiteral("split at %1: %2")
                           .arg(at)
                           .arg(QString::fromLatin1(displayBox()->text().toLatin1().toHex(' ')))));
        compareState({0, idle, "R1\r\nR2", false, false, true});
        compareMessages({uploaded});
    }
}

// A quick terminal's chunks come faster than a screen shows them: during an upload the
// indicator switches over at most once a frame, yet a box finds it as every chunk before
// the box left it. The chunks are raised on the port with no turn of the event loop
// between them, as chunks within one frame come, which a pty cannot promise on a busy
// machine.
void tst_ReceiveHandler::uploadBlinkOnceAFrameAndWholeAtTheBox()
{
    QVERIFY(deliver(QByteArray(1, QvtCode::stx)));
    QCOMPARE(indicator()->text(), uploading);
    const bool hidden = indicator()->isHidden();
    EventCounter flips(indicator(), {QEvent::ShowToParent, QEvent::HideToParent});
    int flipsAtBox = -1; // until a box opens
    bool hiddenAtBox = false;
    m_boxes->setActionWhileOpen([&](const RecordedBox &) {
        flipsAtBox = flips.count();
        hiddenAtBox = indicator()->isHidden();
    });

    SerialPort &port = serialPortOf(*m_window);
    emit port.dataReceived("0001\r\n");
    emit port.dataReceived("0002\r\n");
    QCOMPARE(flips.count(), 1); // the second waits for its frame
    QCOMPARE(indicator()->isHidden(), !hidden);
    emit port.dataReceived("0003\r\n");
    emit port.dataReceived("\r\n\x01"); // the fourth flip is waiting as the box opens

    QVERIFY(m_boxes->settle());
    compareMessages({uploaded});
    QCOMPARE(flipsAtBox, 2);
    QCOMPARE(hiddenAtBox, hidden);
    compareState({0, idle, "0001\r\n0002\r\n0003\r\n", false, false, true});
    QCOMPARE(indicator()->isHidden(), hidden);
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
    serialPortOf(*m_window).findChild<DeviceLink *>()->setLineEventCounters(
        std::make_unique<CountersByTest>(counts));

    // In the middle of a download, which a line error leaves where it was.
    const TransferSnapshot downloadState{3, downloading, "R1\r\n", false, false, false};
    arrange(downloadState);
    const bool hidden = indicator()->isHidden();

    ++((*counts).*counter);
    QVERIFY(m_boxes->waitForBoxes(1));
    // No second box follows: the counters are read at every poll, so a count told twice
    // would be told again within a poll; three polls bound what this shows.
    QTest::qWait(3 * SerialPort::lineCounterPollMs);

    compareState(downloadState);
    compareMessages({message});
    QCOMPARE(indicator()->isHidden(), hidden);
}

void tst_ReceiveHandler::chunkWhileBoxOpen_data()
{
    QTest::addColumn<TransferSnapshot>("before");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("whileOpen");
    QTest::addColumn<TransferSnapshot>("after");
    QTest::addColumn<QStringList>("messages");

    const TransferSnapshot uploadUnderWay{1, uploading, "0001\r\n", false, false, false};
    const TransferSnapshot downloadState{3, downloading, "R1\r\n", false, false, false};

    // The upload has just been cut, its caption not yet emptied: more data lands on the
    // cut text, and closing the box resets the transfer all the same.
    QTest::newRow("upload closed, more data")
        << uploadUnderWay << QByteArray("0002\r\n\x01") << QByteArray("0003\r\n")
        << TransferSnapshot{0, idle, "0001\r\n00020003\r\n", false, false, true}
        << QStringList{uploaded};
    // The box's own chunk still decides what happens after it: the later STX does not
    // make the closed upload run on.
    QTest::newRow("upload closed, upload restarts")
        << uploadUnderWay << QByteArray("0002\r\n\x01") << QByteArray("\x02")
        << TransferSnapshot{0, idle, "", false, false, true} << QStringList{uploaded};
    // Once the box is closed the download goes on with its next record.
    QTest::newRow("time-out, then an acknowledgement")
        << downloadState << QByteArray("\x04") << QByteArray("\x06")
        << TransferSnapshot{2, idle, "R1\r\nR2\r\n", false, false, true} << QStringList{timedOut};
    // With recordsLeft already 0 the acknowledgement begins an upload; the commands stay
    // disabled once the box is closed, since an upload is running.
    QTest::newRow("memory full, then an acknowledgement")
        << downloadState << QByteArray("\x05") << QByteArray("\x06")
        << TransferSnapshot{1, uploading, "\x06", false, true, false} << QStringList{memoryFull};
    QTest::newRow("time-out, then an upload starts")
        << downloadState << QByteArray("\x04") << QByteArray("\x02")
        << TransferSnapshot{3, uploading, "", false, false, false} << QStringList{timedOut};
    QTest::newRow("nothing to close, then an upload starts")
        << TransferSnapshot{5, idle, "", false, false, true} << QByteArray("\x01")
        << QByteArray("\x02") << TransferSnapshot{5, uploading, "", false, false, false}
        << QStringList{uploadAgain};
}

void tst_ReceiveHandler::chunkWhileBoxOpen()
{
    QFETCH(TransferSnapshot, before);
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, whileOpen);
    QFETCH(TransferSnapshot, after);
    QFETCH(QStringList, messages);

    arrange(before);
    const int chunksBefore = m_chunkCount;
    bool arrivedWhole = false;
    bool handledWhileOpen = false;
    m_boxes->setActionWhileOpen([&](const RecordedBox &box) {
        if (box.index != 0)
            return;
        arrivedWhole = m_chunkCount == chunksBefore + 1 && m_lastChunk == chunk;
        handledWhileOpen = deliver(whileOpen, Boxes::LeaveOpen);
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
        << TransferSnapshot{0, idle, "0001\r\n0002\r\n", false, false, true};
    QTest::newRow("idle, empty display") << TransferSnapshot{0, idle, "", false, false, true};
    QTest::newRow("downloading") << TransferSnapshot{3, downloading, "R1\r\n", false, false, false};
    QTest::newRow("uploading") << TransferSnapshot{1, uploading, "0001\r\n", false, false, false};
}

void tst_ReceiveHandler::receiveEventWithoutBytes()
{
    QFETCH(TransferSnapshot, state);

    // A receive event whose bytes are gone by the time it is handled. The port itself
    // holds back such an event, so the test raises the port's signal with nothing waiting.
    arrange(state);
    QCOMPARE(bytesWaitingInLine(serialPortOf(*m_window)), qsizetype(0));
    const bool hidden = indicator()->isHidden();
    const int chunksBefore = m_chunkCount;
    emit serialPortOf(*m_window).dataReceived(QByteArray());

    QCOMPARE(m_chunkCount, chunksBefore + 1);
    QVERIFY(m_lastChunk.isEmpty());
    // Still a receive event; during an upload the blink waits for its frame.
    QTRY_COMPARE(indicator()->isHidden(), !hidden);
    compareState(state);
    compareMessages({});
}

void tst_ReceiveHandler::cablePulledDuringUpload()
{
    for (const QByteArray &chunk : {QByteArray("\x02"), QByteArray("0001\r\n0002\r\n")})
        QVERIFY(deliver(chunk));
    QCOMPARE(indicator()->text(), uploading);
    QCOMPARE(transferState().mode(), TransferMode::Uploading);

    m_pty->closeMaster();
    QVERIFY(m_boxes->waitForBoxes(1));

    QCOMPARE(m_boxes->count(), 1);
    const RecordedBox box = m_boxes->boxes().front();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QVERIFY2(box.text.contains(m_pty->slavePath()), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("lost")), qPrintable(box.text));

    QVERIFY(!serialPortOf(*m_window).isOpen());
    compareEndedWithThePortClosed(QStringLiteral("0001\r\n0002\r\n"));
    // As after DISCONNECT: the list commands off, the rest of the group back.
    QCOMPARE(commandGroup(), (QList<bool>{false, false, false, true, true, true, true, true}));
}

void tst_ReceiveHandler::cablePulledDuringDownload()
{
    QvtTerminal terminal;
    useTerminal(terminal, "0001\r\n0002\r\n0003\r\n");
    terminal.setFault(QvtTerminal::Fault::PullCable, 2);

    QVERIFY(downloadToItsEnd(*m_window));

    const QList<RecordedBox> boxes = m_boxes->boxes();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(boxes[0].text.contains(terminal.slavePath()), qPrintable(boxes[0].text));
    QCOMPARE(boxes[1].text, QStringLiteral("Download list failure, please try again!"));

    QCOMPARE(terminal.programWrites(), (QList<QByteArray>{"0001", "0002"}));
    compareEndedWithThePortClosed(QStringLiteral("0001\r\n0002\r\n"));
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
        const bool hidden = indicator()->isHidden();
        ackHandled = QTest::qWaitFor([&] { return indicator()->isHidden() != hidden; }, 5000) &&
                     m_lastChunk == "\x06";
    });

    QVERIFY(downloadToItsEnd(*m_window));

    QVERIFY(ackHandled);
    QCOMPARE(terminal.programWrites(), (QList<QByteArray>{"0001", QByteArray(1, '\0')}));
    compareMessages({QStringLiteral("Download Successful!")});
    compareState({1, idle, "\x06", true, false, true});
}

QTEST_MAIN(tst_ReceiveHandler)
#include "tst_receivehandler.moc"
