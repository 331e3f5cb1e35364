// Download List against the terminal simulator over a real pty: the bytes the terminal
// received, the messages the user saw and the state the window is left in.

#include "Controls.h"
#include "EventCounter.h"
#include "MessageBoxWatcher.h"
#include "PortOpening.h"
#include "QvtTerminal.h"
#include "RunUntil.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "TransferStateAccess.h"
#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "serial/SerialPort.h"
#include "transfer/ListTransfer.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace {

constexpr int portNumber = 3;

const QString downloading = QStringLiteral("Downloading......");
const QString uploading = QStringLiteral("Uploading......");
const QString successful = QStringLiteral("Download Successful!");
const QString failure = QStringLiteral("Download list failure, please try again!");
const QString timedOut = QStringLiteral("Download timeout, please try again!");
const QString memoryFullMessage =
    QStringLiteral("There are 2048 reconds in the QVT unit, flash memory is full now!");
const QString uploaded = QStringLiteral("Upload is successful!");
const QString tooLongFirst = QStringLiteral("Length can not be bigger than 16 digits in record. 1");

const QByteArray endMarker(1, '\0');

// Records 1 to n of a list: digits, the lengths running through 1 to 16.
QList<QByteArray> numberedRecords(int n)
{
    QList<QByteArray> records;
    for (int i = 1; i <= n; ++i)
        records += QByteArray::number(i).rightJustified(1 + (i - 1) % 16, '0');
    return records;
}

QByteArray displayed(const QList<QByteArray> &records)
{
    QByteArray text;
    for (const QByteArray &record : records)
        text += record + "\r\n";
    return text;
}

// Acts from inside the event loop while a download runs underneath the test: the
// download's own yields dispatch these timer events, so each step sees the window as a
// user would between two passes. Steps run in order, each once its condition holds.
class Script : public QObject
{
public:
    struct Step
    {
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit Script(QList<Step> steps) : m_steps(std::move(steps))
    {
        connect(&m_timer, &QTimer::timeout, this, &Script::poll);
        m_timer.start(2);
    }

    bool finished() const { return m_next == m_steps.size(); }

private:
    void poll()
    {
        if (finished()) {
            m_timer.stop();
            return;
        }
        const Step &step = m_steps.at(m_next);
        if (!step.ready())
            return;
        ++m_next;
        step.act();
    }

    QList<Step> m_steps;
    qsizetype m_next = 0;
    QTimer m_timer;
};

// What the user could see at one moment of a download.
struct Observation
{
    QString caption;
    QList<bool> commands;
    qint32 recordsLeft = 0;
    QList<QByteArray> writes;
};

} // namespace

class tst_ListDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wholeList_data();
    void wholeList();
    void endMarkerAcknowledgedWhileBoxOpen();
    void endMarkerRefused();
    void displayRepaints();
    void memoryFull_data();
    void memoryFull();
    void stalled_data();
    void stalled();
    void uploadDuringDownload();
    void noReply();
    void nothingSent_data();
    void nothingSent();
    void windowClosedDuringDownload();

private:
    void startTerminal(QvtTerminalConfig config = {});
    void connectPort();
    QString writeListFile(const QByteArray &contents,
                          const QString &name = QStringLiteral("list.txt"));
    QString writeList(const QList<QByteArray> &records);
    // Clicks Download List; returns once it has ended, and every Download List clicked
    // meanwhile with it.
    void clickDownload();
    QList<bool> commandGroup() const;
    Observation observe() const;
    void compareBoxes(const QStringList &expected);
    template <typename T> T *widget(const char *name) const { return control<T>(*m_window, name); }
    DisplayTextBox *displayBox() const { return widget<DisplayTextBox>("txtDisplay1"); }
    QLabel *indicator() const { return widget<QLabel>("lblIndicator"); }
    QPushButton *downloadButton() const { return widget<QPushButton>("cmdDownloadList"); }
    QPushButton *clearButton() const { return widget<QPushButton>("cmdClear1"); }
    TransferStateHandle transferState() const { return TransferStateHandle(transferOf(*m_window)); }

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QvtTerminal> m_terminal;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
    std::unique_ptr<Script> m_script;
    // Download List clicks, and downloads ended.
    int m_downloadsStarted = 0;
    int m_downloadsEnded = 0;
};

void tst_ListDownload::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    m_boxes = std::make_unique<MessageBoxWatcher>();
    m_downloadsStarted = 0;
    m_downloadsEnded = 0;
    connect(downloadButton(), &QPushButton::clicked, this, [this] { ++m_downloadsStarted; });
    connect(&transferOf(*m_window), &ListTransfer::downloadEnded, this,
            [this] { ++m_downloadsEnded; });
}

void tst_ListDownload::cleanup()
{
    m_script.reset();
    m_boxes.reset();
    m_window.reset();
    m_terminal.reset();
    m_files.reset();
    m_settings.reset();
}

void tst_ListDownload::startTerminal(QvtTerminalConfig config)
{
    m_terminal = std::make_unique<QvtTerminal>(config);
    m_settings->mapPort(portNumber, m_terminal->slavePath());
}

void tst_ListDownload::connectPort()
{
    widget<QComboBox>("cboPort")->setEditText(QString::number(portNumber));
    widget<QPushButton>("btnConnect")->click();
    QVERIFY(waitUntilOpened(serialPortOf(*m_window)));
    QVERIFY(serialPortOf(*m_window).isOpen());
    QVERIFY(downloadButton()->isEnabled());
    QCOMPARE(m_boxes->count(), 0);
}

QString tst_ListDownload::writeListFile(const QByteArray &contents, const QString &name)
{
    const QString path = m_files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString tst_ListDownload::writeList(const QList<QByteArray> &records)
{
    return writeListFile(displayed(records));
}

void tst_ListDownload::clickDownload()
{
    QVERIFY(downloadButton()->isEnabled());
    downloadButton()->click();
    QVERIFY2(runUntil([this] { return m_downloadsEnded == m_downloadsStarted; }, 60000),
             "the download did not end by itself");
}

QList<bool> tst_ListDownload::commandGroup() const
{
    return {widget<QPushButton>("cmdOpenListFile")->isEnabled(),
            widget<QPushButton>("cmdDownloadList")->isEnabled(),
            widget<QPushButton>("cmdSaveList")->isEnabled(),
            widget<QPushButton>("cmdClear1")->isEnabled(),
            widget<QPushButton>("btnConnect")->isEnabled(),
            widget<QPushButton>("btnDisconnect")->isEnabled(),
            widget<QPushButton>("cmdExit")->isEnabled(),
            widget<QAction>("mnuAbout")->isEnabled()};
}

Observation tst_ListDownload::observe() const
{
    return {indicator()->text(), commandGroup(), transferState().recordsLeft(),
            m_terminal ? m_terminal->programWrites() : QList<QByteArray>()};
}

void tst_ListDownload::compareBoxes(const QStringList &expected)
{
    QCOMPARE(m_boxes->texts(), expected);
    const QString fault = m_boxes->plainMessageFault();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_ListDownload::wholeList_data()
{
    QTest::addColumn<QList<QByteArray>>("records");

    QTest::newRow("one record") << QList<QByteArray>{"0001"};
    QTest::newRow("a few records") << numberedRecords(5);
    QTest::newRow("16 characters go whole") << QList<QByteArray>{"ABCDEFGHIJKLMNOP", "7"};
    QTest::newRow("empty list") << QList<QByteArray>();
    QTest::newRow("2400 records") << numberedRecords(2400);
}

void tst_ListDownload::wholeList()
{
    QFETCH(const QList<QByteArray>, records);
    startTerminal({.memoryRecords = 2400, .quietTimeoutMs = 0});
    connectPort();
    chooseListFile(*m_window, writeList(records));

    clickDownload();

    QCOMPARE(m_terminal->programWrites(), records + QList<QByteArray>{endMarker});
    QCOMPARE(m_terminal->records(), records);
    compareBoxes({successful});
    QCOMPARE(displayBox()->text().toLatin1(), displayed(records));
    QCOMPARE(indicator()->text(), QString());
    // Visible at the start, and switched over for each acknowledgement: none is lost,
    // however fast they came.
    QCOMPARE(indicator()->isHidden(), records.size() % 2 == 1);
    QCOMPARE(commandGroup(), QList<bool>(8, true));
    QCOMPARE(transferState().recordsLeft(), 0);
}

// The terminal answers the end marker while "Download Successful!" is still open: that
// acknowledgement begins an upload, which closing the box then cuts short.
void tst_ListDownload::endMarkerAcknowledgedWhileBoxOpen()
{
    startTerminal({.quietTimeoutMs = 0, .ackEndMarker = true});
    connectPort();
    chooseListFile(*m_window, writeList({"11", "22"}));
    Observation whileOpen;
    bool ackHandled = false;
    m_boxes->setActionWhileOpen([&](const RecordedBox &box) {
        if (box.text != successful)
            return;
        ackHandled =
            QTest::qWaitFor([&] { return displayBox()->text() == QStringLiteral("\x06"); });
        whileOpen = observe();
    });

    clickDownload();

    QVERIFY(ackHandled);
    QCOMPARE(whileOpen.caption, uploading);
    QCOMPARE(whileOpen.commands, QList<bool>(8, false));
    compareBoxes({successful});
    QCOMPARE(displayBox()->text(), QStringLiteral("\x06"));
    QCOMPARE(indicator()->text(), QString());
    QCOMPARE(commandGroup(), QList<bool>(8, true));
    QCOMPARE(transferState().recordsLeft(), 1);
}

// The line goes away between the last acknowledgement and the end marker: the system
// refuses the end marker, the terminal never got the list's end, and the lost connection
// is the only word.
void tst_ListDownload::endMarkerRefused()
{
    startTerminal({.quietTimeoutMs = 0});
    connectPort();
    const QList<QByteArray> records = numberedRecords(3);
    chooseListFile(*m_window, writeList(records));
    // The line's read is told before the transfer handles it: the last ACK is in hand,
    // the end marker not yet written.
    connect(&serialPortOf(*m_window), &SerialPort::bytesRead, m_terminal.get(), [&] {
        if (m_terminal->records().size() == records.size())
            m_terminal->pullCable();
    });

    clickDownload();

    QVERIFY(!m_terminal->isOpen());
    QCOMPARE(m_terminal->programWrites(), records);
    QCOMPARE(m_boxes->texts(),
             QStringList{QStringLiteral("The connection to port %1 (%2) was lost: the device was "
                                        "removed or stopped answering. The port has been closed.")
                             .arg(portNumber)
                             .arg(m_terminal->slavePath())});
    QVERIFY(!serialPortOf(*m_window).isOpen());
    QCOMPARE(indicator()->text(), QString());
    QCOMPARE(transferState().recordsLeft(), 0);
}

// Repaints are paced while records go out, never lost: the display is painted during the
// download, and again whenever it changes afterwards. The terminal holds back one
// record's ACK, and gives it only once the display has been painted, records still to
// go: a pacer that held back every repaint until the end stalls the download, and no
// box (whose opening repaints by itself) is open meanwhile.
void tst_ListDownload::displayRepaints()
{
    constexpr int total = 300;
    constexpr int heldAt = 150;
    startTerminal({.quietTimeoutMs = 0});
    m_terminal->setFault(QvtTerminal::Fault::DropAck, heldAt);
    connectPort();
    chooseListFile(*m_window, writeList(numberedRecords(total)));
    QTRY_VERIFY(displayBox()->viewport()->isVisible());
    const EventCounter paints(displayBox()->viewport(), {QEvent::Paint});
    int paintsAtFirst = -1;
    int boxesAtPaint = -1;
    m_script = std::make_unique<Script>(QList<Script::Step>{
        {[&] { return !m_terminal->records().isEmpty(); }, [&] { paintsAtFirst = paints.count(); }},
        {[&] { return m_terminal->records().size() == heldAt && paints.count() > paintsAtFirst; },
         [&] {
             boxesAtPaint = m_boxes->count();
             m_terminal->sendCode(QvtCode::ack);
         }}});

    clickDownload();

    QVERIFY(m_script->finished());
    QCOMPARE(boxesAtPaint, 0);
    compareBoxes({successful});
    QCOMPARE(m_terminal->records().size(), total);
    const int paintsAfter = paints.count();
    displayBox()->setText(QStringLiteral("changed"));
    QTRY_VERIFY(paints.count() > paintsAfter);
}

void tst_ListDownload::memoryFull_data()
{
    QTest::addColumn<int>("listSize");
    QTest::addColumn<int>("memoryRecords");
    QTest::addColumn<int>("enqAt");
    QTest::addColumn<int>("written");

    QTest::newRow("ENQ after the first record") << 4 << 2048 << 1 << 1;
    QTest::newRow("ENQ after the third record") << 6 << 2048 << 3 << 3;
    QTest::newRow("memory of 4 full at the fifth") << 8 << 4 << 0 << 5;
}

void tst_ListDownload::memoryFull()
{
    QFETCH(const int, listSize);
    QFETCH(const int, memoryRecords);
    QFETCH(const int, enqAt);
    QFETCH(const int, written);
    startTerminal({.memoryRecords = memoryRecords, .quietTimeoutMs = 0});
    m_terminal->setFault(QvtTerminal::Fault::EnqAt, enqAt);
    connectPort();
    const QList<QByteArray> records = numberedRecords(listSize);
    chooseListFile(*m_window, writeList(records));

    clickDownload();

    const QList<QByteArray> sent = records.first(written);
    QCOMPARE(m_terminal->programWrites(), sent);
    compareBoxes({memoryFullMessage});
    QCOMPARE(displayBox()->text().toLatin1(), displayed(sent));
    QCOMPARE(indicator()->text(), QString());
    QCOMPARE(commandGroup(), QList<bool>(8, true));
    QCOMPARE(transferState().recordsLeft(), 0);
}

// The terminal times out after the second of five records. What the user then does
// while the download waits decides how it ends.
void tst_ListDownload::stalled_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<qint32>("recordsLeft");

    const QList<QByteArray> list = numberedRecords(5);
    const QList<QByteArray> firstTwo = list.first(2);

    QTest::newRow("Clear") << "clear" << QStringList{timedOut, failure} << firstTwo << QByteArray()
                           << 0;
    QTest::newRow("further ACKs") << "ack" << QStringList{timedOut, failure} << list
                                  << displayed(list) << -1;
    // The retry's last acknowledgement left the terminal ready, so the pass of the first
    // download that ran the retry goes on and counts one more slot as done.
    QTest::newRow("a retry succeeds inside the first")
        << "retry" << QStringList{timedOut, successful, failure}
        << firstTwo + list + QList<QByteArray>{endMarker} << displayed(list) << -1;
    // The rejected retry leaves 10001 behind: the first download then walks past the end
    // of the record table, where every slot counts as an empty one.
    QTest::newRow("a rejected retry, then ACKs")
        << "rejected retry, ack" << QStringList{timedOut, tooLongFirst, failure} << list
        << displayed(list.sliced(2)) << 0;
}

void tst_ListDownload::stalled()
{
    QFETCH(const QString, then);
    QFETCH(const QStringList, messages);
    QFETCH(const QList<QByteArray>, writes);
    QFETCH(const QByteArray, display);
    QFETCH(const qint32, recordsLeft);
    startTerminal({.quietTimeoutMs = 0});
    m_terminal->setFault(QvtTerminal::Fault::EotAfter, 2);
    connectPort();
    const QString listPath = writeList(numberedRecords(5));
    chooseListFile(*m_window, listPath);

    Observation stall;
    const auto stalledNow = [&] { return m_boxes->answered() == 1 && clearButton()->isEnabled(); };
    QList<Script::Step> steps{{stalledNow, [&] { stall = observe(); }}};
    const auto always = [] { return true; };
    using Step = Script::Step;
    if (then == u"clear") {
        steps.append(Step{always, [&] { clearButton()->click(); }});
    } else if (then == u"ack") {
        steps.append(Step{always, [&] { m_terminal->sendCode(QvtCode::ack); }});
    } else if (then == u"retry") {
        steps.append(Step{always, [&] { downloadButton()->click(); }});
    } else {
        steps.append(Step{always, [&] {
                              chooseListFile(*m_window, writeListFile("12345678901234567\r\n1\r\n",
                                                                      "bad.txt"));
                              downloadButton()->click();
                          }});
        steps.append(Step{[&] { return m_boxes->answered() == 2; },
                          [&] { m_terminal->sendCode(QvtCode::ack); }});
    }
    m_script = std::make_unique<Script>(steps);

    clickDownload();

    QVERIFY(m_script->finished());
    QCOMPARE(stall.caption, QString());
    QCOMPARE(stall.commands, QList<bool>(8, true));
    QCOMPARE(stall.recordsLeft, 4);
    QCOMPARE(stall.writes, numberedRecords(2));

    QCOMPARE(m_terminal->programWrites(), writes);
    compareBoxes(messages);
    QCOMPARE(displayBox()->text().toLatin1(), display);
    QCOMPARE(indicator()->text(), QString());
    QCOMPARE(commandGroup(), QList<bool>(8, true));
    QCOMPARE(transferState().recordsLeft(), recordsLeft);
}

// The terminal starts an upload while a record waits for its acknowledgement: the
// download ends when the upload does, after the upload's own message.
void tst_ListDownload::uploadDuringDownload()
{
    startTerminal({.quietTimeoutMs = 0, .holdAfterStx = true});
    m_terminal->setFault(QvtTerminal::Fault::DropAck, 3);
    connectPort();
    const QList<QByteArray> records = numberedRecords(5);
    chooseListFile(*m_window, writeList(records));
    // The records of the upload follow once the window has taken its STX by itself.
    m_script = std::make_unique<Script>(QList<Script::Step>{
        {[&] { return m_terminal->records().size() == 3; },
         [&] { QVERIFY(m_terminal->startUpload()); }},
        {[&] { return indicator()->text() == uploading; }, [&] { m_terminal->releaseUpload(); }}});

    clickDownload();

    QCOMPARE(m_terminal->programWrites(), records.first(3));
    compareBoxes({uploaded, failure});
    QCOMPARE(displayBox()->text().toLatin1(), displayed(records.first(3)).chopped(2));
    QCOMPARE(indicator()->text(), QString());
    QCOMPARE(commandGroup(), QList<bool>(8, true));
    QCOMPARE(transferState().recordsLeft(), 0);
}

// Without an answer the download waits as long as it takes; it goes on when the
// terminal answers at last.
void tst_ListDownload::noReply()
{
    startTerminal({.quietTimeoutMs = 0});
    m_terminal->setFault(QvtTerminal::Fault::DropAck, 1);
    connectPort();
    const QList<QByteArray> records = numberedRecords(3);
    chooseListFile(*m_window, writeList(records));
    QElapsedTimer waiting;
    Observation meanwhile;
    m_script = std::make_unique<Script>(QList<Script::Step>{
        {[&] { return m_terminal->records().size() == 1; }, [&] { waiting.start(); }},
        {[&] { return waiting.elapsed() >= 500; },
         [&] {
             meanwhile = observe();
             m_terminal->sendCode(QvtCode::ack);
         }}});

    clickDownload();

    QCOMPARE(meanwhile.caption, downloading);
    QCOMPARE(meanwhile.commands, QList<bool>(8, false));
    QCOMPARE(meanwhile.recordsLeft, 3);
    QCOMPARE(meanwhile.writes, records.first(1));
    QCOMPARE(m_terminal->programWrites(), records + QList<QByteArray>{endMarker});
    compareBoxes({successful});
}

// Download List that stops before sending anything: nothing reaches the terminal.
void tst_ListDownload::nothingSent_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("file");    // "none", "rejected", "missing", "folder"
    QTest::addColumn<QString>("message"); // empty: a message that names the file
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<qint32>("recordsLeft");

    const QByteArray kept = "typed by the user\r\n";
    QTest::newRow("port closed") << false << "rejected"
                                 << QStringLiteral("Please Open COM Port First") << kept << 1;
    QTest::newRow("no file chosen")
        << true << "none" << QStringLiteral("Please open list file first!") << QByteArray() << 0;
    QTest::newRow("rejected file") << true << "rejected" << tooLongFirst << QByteArray() << 10001;
    QTest::newRow("missing file") << true << "missing" << QString() << QByteArray() << 10001;
    QTest::newRow("folder") << true << "folder" << QString() << QByteArray() << 10001;
}

void tst_ListDownload::nothingSent()
{
    QFETCH(const bool, portOpen);
    QFETCH(const QString, file);
    QFETCH(const QString, message);
    QFETCH(const QByteArray, display);
    QFETCH(const qint32, recordsLeft);
    // What the download finds: a count left at 1 by an upload that the end of an earlier
    // download cut short (its terminal acknowledged the end marker), and text the user
    // typed.
    startTerminal({.ackEndMarker = true});
    connectPort();
    chooseListFile(*m_window, writeListFile("0001\r\n", QStringLiteral("earlier.txt")));
    m_boxes->setActionWhileOpen([&](const RecordedBox &) {
        QVERIFY(QTest::qWaitFor([&] { return displayBox()->text() == QStringLiteral("\x06"); }));
    });
    clickDownload();
    m_boxes->setActionWhileOpen({});
    QCOMPARE(transferState().recordsLeft(), 1);
    m_boxes->clear();
    const qsizetype writesBefore = m_terminal->programWrites().size();
    if (!portOpen)
        serialPortOf(*m_window).close();
    QString path;
    if (file == u"rejected")
        path = writeListFile("12345678901234567\r\n1\r\n");
    else if (file == u"missing")
        path = m_files->filePath(QStringLiteral("gone.txt"));
    else if (file == u"folder")
        path = m_files->path();
    chooseListFile(*m_window, path);
    displayBox()->setText(QStringLiteral("typed by the user\r\n"));

    clickDownload();
    QVERIFY(m_boxes->waitForBoxes(1));
    // Nothing went out: a byte written at the click is in the pty at once, and the
    // simulator reads it on one of the next turns of the event loop; 100 ms is many of
    // them, and bounds what this shows.
    QTest::qWait(100);

    QCOMPARE(m_terminal->programWrites().sliced(writesBefore), QList<QByteArray>());
    QCOMPARE(m_boxes->count(), 1);
    if (message.isEmpty())
        QVERIFY2(m_boxes->texts().constFirst().contains(QDir::toNativeSeparators(path)),
                 qPrintable(m_boxes->texts().constFirst()));
    else
        compareBoxes({message});
    QCOMPARE(displayBox()->text().toLatin1(), display);
    QCOMPARE(transferState().recordsLeft(), recordsLeft);
    QCOMPARE(indicator()->text(), QString());
    QCOMPARE(commandGroup(), QList<bool>(8, true));
}

// Closing the window while a record waits for its acknowledgement: the port closes, the
// download ends without a word, the program's event loop ends, and a late answer
// reaches nobody.
void tst_ListDownload::windowClosedDuringDownload()
{
    startTerminal({.quietTimeoutMs = 0});
    m_terminal->setFault(QvtTerminal::Fault::DropAck, 2);
    connectPort();
    const QList<QByteArray> records = numberedRecords(5);
    chooseListFile(*m_window, writeList(records));
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    m_script = std::make_unique<Script>(QList<Script::Step>{
        {[&] { return m_terminal->records().size() == 2; }, [&] { m_window->close(); }}});
    QTimer::singleShot(0, downloadButton(), &QPushButton::click);

    // Returns once the last window has closed.
    QCOMPARE(QCoreApplication::exec(), 0);

    QCOMPARE(m_downloadsEnded, m_downloadsStarted);
    QVERIFY(!serialPortOf(*m_window).isOpen());
    QCOMPARE(m_boxes->count(), 0);
    m_terminal->sendCode(QvtCode::ack);
    // A port still listening would read the ACK and write the third record within a few
    // turns of the event loop; 200 ms is many of them, and bounds what this shows.
    QTest::qWait(200);
    QCOMPARE(m_terminal->programWrites(), records.first(2));
    QCOMPARE(m_boxes->count(), 0);
}

QTEST_MAIN(tst_ListDownload)
#include "tst_listdownload.moc"
