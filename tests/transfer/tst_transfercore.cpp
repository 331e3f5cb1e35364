// The cases where one thing happens inside another (a chunk while a box is open, a
// Download List inside a stalled one, Clear or a pulled cable while a download waits,
// an upload while a download waits), driven through the transfer itself with a face
// that writes down what it is told. The window tests pin the same cases on screen.

#include "TestSettings.h"
#include "TransferStateAccess.h"
#include "serial/TerminalLink.h"
#include "transfer/KeptUploads.h"
#include "transfer/ListTransfer.h"
#include "transfer/TransferView.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

namespace {

QString modeName(TransferMode mode)
{
    switch (mode) {
    case TransferMode::Idle:
        return QStringLiteral("Idle");
    case TransferMode::Downloading:
        return QStringLiteral("Downloading");
    case TransferMode::Uploading:
        return QStringLiteral("Uploading");
    }
    return QStringLiteral("?");
}

// Control bytes as the log names them, so that an expected line reads plainly.
QString shown(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += c.unicode() < 0x20 ? QStringLiteral("<%1>").arg(c.unicode(), 2, 16, QChar(u'0'))
                                  : QString(c);
    return out;
}

// A face that writes down what a user would see change, one line each: every message,
// and every change of the mode, the commands and the display (telling the same mode
// twice, or emptying an empty display, changes nothing on screen). While a message is
// shown, what the test planned for that message happens, as it would while a box is
// open; then the message is acknowledged.
class RecordingView : public TransferView
{
public:
    QStringList told;
    QHash<QString, std::function<void()>> whileShown;

    void showMessage(const QString &text, MessageKind, MessageClosed closed) override
    {
        told << QStringLiteral("message: ") + text;
        if (const auto action = whileShown.take(text))
            action();
        closed();
    }
    void showMode(TransferMode mode) override
    {
        if (std::exchange(m_mode, mode) != mode)
            told << QStringLiteral("mode ") + modeName(mode);
    }
    void blinkIndicator() override {}
    void setCommandsEnabled(bool enabled) override
    {
        if (std::exchange(m_commandsEnabled, enabled) != enabled)
            told << (enabled ? QStringLiteral("commands on") : QStringLiteral("commands off"));
    }
    void showPortClosed() override { told << QStringLiteral("port closed"); }
    void clearDisplay() override
    {
        if (std::exchange(m_displayLength, 0) != 0)
            told << QStringLiteral("display = ");
    }
    void appendToDisplay(QByteArrayView bytes) override
    {
        m_displayLength += bytes.size();
        told << QStringLiteral("display + ") + shown(QString::fromLatin1(bytes));
    }
    void truncateDisplay(qsizetype length) override
    {
        m_displayLength = length;
        told << QStringLiteral("display cut to %1").arg(length);
    }

private:
    TransferMode m_mode = TransferMode::Idle;
    bool m_commandsEnabled = true;
    qsizetype m_displayLength = 0;
};

// The terminal's end: what the download writes, and what the terminal does after each
// write, on the event loop's next turn as a real reply would come.
class ScriptedLink : public TerminalLink
{
public:
    QList<QByteArray> written;
    // Called with the number of the write, counted from 1.
    std::function<void(int)> afterWrite;

    bool isOpen() const override { return true; }
    Result<> write(const QByteArray &bytes) override
    {
        written << bytes;
        if (afterWrite)
            QTimer::singleShot(0, &m_context, [this, n = int(written.size())] { afterWrite(n); });
        return {};
    }

private:
    // Replies still on their way when a case ends go with it.
    QObject m_context;
};

struct Case
{
    const char *name;
    // Plans what the terminal and the user do; returns nothing.
    std::function<void(ListTransfer &, ScriptedLink &, RecordingView &, const QString &secondList)>
        plan;
    // How each Download List ended, in the order they ended: the one the test clicked
    // ends last.
    QList<std::optional<FailureKind>> outcomes; // nothing: a success
    TransferMode mode;
    qint32 recordsLeft;
    QStringList told;
    // Everything the downloads wrote, in order.
    QList<QByteArray> written;
};

const QString memoryFull =
    QStringLiteral("There are 2048 reconds in the QVT unit, flash memory is full now!");
const QString listFailure = QStringLiteral("Download list failure, please try again!");
const QString lostLine = QStringLiteral("The connection to port 1 (/dev/ttyX) was lost.");

// Every case downloads the two records 0001 and 0002, and the terminal answers the
// first write as the case says.
const QList<Case> &cases()
{
    static const QList<Case> table = {
        {"a chunk handled while a box is open starts an upload that holds up the download",
         [](ListTransfer &transfer, ScriptedLink &link, RecordingView &view, const QString &) {
             link.afterWrite = [&transfer](int) { transfer.handleReceived("\x05"); };
             view.whileShown[memoryFull] = [&transfer] {
                 transfer.handleReceived("0001\r\n");
                 QTimer::singleShot(0, &transfer, [&transfer] { transfer.handleReceived("\x01"); });
             };
         },
         {FailureKind::MemoryFull},
         TransferMode::Idle,
         0,
         {"mode Downloading", "commands off", "display + 0001<0d><0a>", "mode Idle",
          "message: " + memoryFull, "display = ", "mode Uploading", "display + 0001<0d><0a>",
          "display + <01>", "display cut to 4", "message: Upload is successful!", "mode Idle",
          "commands on"},
         {"0001"}},
        {"a second Download List runs to its end inside a stalled one",
         [](ListTransfer &transfer, ScriptedLink &link, RecordingView &view,
            const QString &secondList) {
             link.afterWrite = [&transfer](int n) {
                 // The first record times out; the second list's record is acknowledged,
                 // and its end marker, as always, is not.
                 if (n <= 2)
                     transfer.handleReceived(n == 1 ? "\x04" : "\x06");
             };
             view.whileShown[QStringLiteral("Download timeout, please try again!")] = [&transfer,
                                                                                       secondList] {
                 QTimer::singleShot(0, &transfer,
                                    [&transfer, secondList] { transfer.download(secondList); });
             };
         },
         {std::nullopt, FailureKind::TerminalFailed},
         TransferMode::Idle,
         // The outer download, finding the count at 0 but a record it may send, passes
         // one more slot and counts it off.
         -1,
         {"mode Downloading", "commands off", "display + 0001<0d><0a>", "mode Idle",
          "message: Download timeout, please try again!", "commands on",
          "display = ", "mode Downloading", "commands off", "display + 0009<0d><0a>",
          "message: Download Successful!", "mode Idle", "commands on", "message: " + listFailure},
         {"0001", "0009", QByteArray(1, '\0')}},
        {"Clear while a download waits ends it as a failure",
         [](ListTransfer &transfer, ScriptedLink &link, RecordingView &, const QString &) {
             link.afterWrite = [&transfer](int) { transfer.clear(); };
         },
         {FailureKind::TerminalFailed},
         TransferMode::Idle,
         0,
         {"mode Downloading", "commands off", "display + 0001<0d><0a>", "display = ", "mode Idle",
          "message: " + listFailure, "commands on"},
         {"0001"}},
        {"a pulled cable while a download waits ends it after the loss is told",
         [](ListTransfer &transfer, ScriptedLink &link, RecordingView &, const QString &) {
             link.afterWrite = [&transfer](int) { transfer.handleConnectionLost(lostLine); };
         },
         {FailureKind::TerminalFailed},
         TransferMode::Idle,
         0,
         {"mode Downloading", "commands off", "display + 0001<0d><0a>", "mode Idle", "commands on",
          "port closed", "message: " + lostLine, "message: " + listFailure},
         {"0001"}},
        {"an upload starting while a download waits is captured, and the download fails",
         [](ListTransfer &transfer, ScriptedLink &link, RecordingView &, const QString &) {
             link.afterWrite = [&transfer](int) {
                 transfer.handleReceived("\x02");
                 transfer.handleReceived("0001\r\n");
                 transfer.handleReceived("xx\x01");
             };
         },
         {FailureKind::TerminalFailed},
         TransferMode::Idle,
         0,
         {"mode Downloading", "commands off", "display + 0001<0d><0a>", "display = ",
          "mode Uploading", "display + 0001<0d><0a>", "display + xx<01>", "display cut to 6",
          "message: Upload is successful!", "mode Idle", "commands on", "message: " + listFailure},
         {"0001"}},
        // The download waits under a message while the terminal acknowledges and starts an
        // upload: once the message is closed, no record goes into the middle of the upload.
        {"an acknowledgement and an upload's start while a message is open",
         [](ListTransfer &transfer, ScriptedLink &link, RecordingView &view, const QString &) {
             link.afterWrite = [&transfer](int) { transfer.handleLineError(LineError::Parity); };
             view.whileShown[QStringLiteral("Parity error")] = [&transfer] {
                 transfer.handleReceived("\x06");
                 transfer.handleReceived("\x02");
                 // Once the message is closed: the upload's records, then its end.
                 QTimer::singleShot(0, &transfer, [&transfer] {
                     transfer.handleReceived("0005\r\n");
                     transfer.handleReceived("xx\x01");
                 });
             };
         },
         {FailureKind::TerminalFailed},
         TransferMode::Idle,
         -1,
         {"mode Downloading", "commands off", "display + 0001<0d><0a>", "message: Parity error",
          "display = ", "mode Uploading", "display + 0005<0d><0a>", "display + xx<01>",
          "display cut to 6", "message: Upload is successful!", "mode Idle", "commands on",
          "message: " + listFailure},
         {"0001"}},
    };
    return table;
}

} // namespace

class tst_TransferCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reentrantCases_data();
    void reentrantCases();
    void clearKeepsTheUploadUnderWay();

private:
    QString writeList(const QString &name, const QByteArray &bytes);

    TestSettings m_settings;
    QTemporaryDir m_files;
};

void tst_TransferCore::initTestCase()
{
    QVERIFY(m_files.isValid());
}

QString tst_TransferCore::writeList(const QString &name, const QByteArray &bytes)
{
    QFile file(m_files.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

void tst_TransferCore::reentrantCases_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < cases().size(); ++i)
        QTest::newRow(cases().at(i).name) << i;
}

void tst_TransferCore::reentrantCases()
{
    QFETCH(int, index);
    const Case &row = cases().at(index);

    const QString list = writeList(QStringLiteral("list.txt"), "0001\r\n0002\r\n");
    const QString secondList = writeList(QStringLiteral("second.txt"), "0009\r\n");
    QVERIFY(!list.isEmpty() && !secondList.isEmpty());

    RecordingView view;
    ScriptedLink link;
    ListTransfer transfer(link, view);
    row.plan(transfer, link, view, secondList);
    QList<std::optional<FailureKind>> outcomes;
    connect(&transfer, &ListTransfer::downloadEnded, this, [&](const Result<> &outcome) {
        outcomes << (outcome ? std::nullopt : std::optional(outcome.failure().kind()));
    });

    transfer.download(list);
    QVERIFY(QTest::qWaitFor([&] { return outcomes.size() == row.outcomes.size(); }));
    QVERIFY2(outcomes == row.outcomes, "the downloads ended otherwise");
    QCOMPARE(view.told, row.told);
    const TransferState &state = transfer.state();
    QCOMPARE(state.mode(), row.mode);
    QCOMPARE(state.recordsLeft(), row.recordsLeft);
    QCOMPARE(link.written, row.written);
}

// Clear gives up an upload the terminal has not ended: what came so far is kept, cut
// off, then and there.
void tst_TransferCore::clearKeepsTheUploadUnderWay()
{
    const TestSettings ownFolders; // no copy from another case
    RecordingView view;
    ScriptedLink link;
    ListTransfer transfer(link, view);
    transfer.handleReceived("\x02");
    transfer.handleReceived("0001\r\n");

    transfer.clear();
    transfer.keepUnfinishedCapture();

    const QDir folder(KeptUploads::folder());
    const QStringList names = folder.entryList(QDir::Files);
    QCOMPARE(names.size(), 1);
    QVERIFY2(names.constFirst().endsWith(QLatin1String("-cut-off.txt")),
             qPrintable(names.constFirst()));
    QFile copy(folder.filePath(names.constFirst()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("0001\r\n\r\n"));
}

QTEST_GUILESS_MAIN(tst_TransferCore)

#include "tst_transfercore.moc"
