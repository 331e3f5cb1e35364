// receive keeps a copy of every upload it captures in the user's data folder, whole or
// cut off, the newest only; a folder that cannot take one never costs the upload; and
// received lists what is kept. The program runs as a process against the simulator.

#include "BuiltProgram.h"
#include "OutputLines.h"
#include "ProcessEnd.h"
#include "QvtTerminal.h"
#include "TestSettings.h"

#include "transfer/KeptUploads.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

constexpr int portNumber = 3;
// Generous: the sanitizer build on a loaded machine starts slowly.
constexpr int processTimeoutMs = 60000;
const QList<QByteArray> uploadRecords{"0001", "0002", "12,34"};
// Copies an earlier day left, oldest first.
const QStringList olderCopies{"2020-01-01T00-00-01.txt", "2020-01-01T00-00-02-cut-off.txt",
                              "2020-01-01T00-00-02_02.txt"};

// A file's mode as chmod shows it: owner, group, others (the "user" bits only echo
// the owner's for whoever runs the test).
constexpr QFile::Permissions modeBits(0x7077);

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class tst_KeptUploads : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void receiveKeepsCopyBesideOut();
    void cutOffByPulledCable();
    void limitRemovesOldest_data();
    void limitRemovesOldest();
    void unwritableDataFolder();
    void receivedListsNewestFirst();

private:
    // Runs receive into OUT and lets the terminal upload its records whole.
    void receiveWhole();
    bool waitForLog(const QByteArray &text);
    // Reads the standard error until the program says it waits for an upload.
    bool waitUntilWaiting();
    bool finished();
    QStringList keptNames() const
    {
        return QDir(KeptUploads::folder())
            .entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    }
    QString outPath() const { return m_files->filePath(QStringLiteral("received.txt")); }
    QString logPath() const { return m_files->filePath(QStringLiteral("traffic.log")); }

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QvtTerminal> m_terminal;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_errors;
};

void tst_KeptUploads::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_terminal = std::make_unique<QvtTerminal>(QvtTerminalConfig{.holdAfterStx = true});
    QVERIFY(m_terminal->mapToPort(portNumber));
    m_process = std::make_unique<QProcess>();
    m_errors.clear();
}

void tst_KeptUploads::cleanup()
{
    stopIfRunning(*m_process);
    m_process.reset();
    m_terminal.reset();
    m_files.reset();
    m_settings.reset();
}

bool tst_KeptUploads::finished()
{
    return endedNormally(*m_process, processTimeoutMs);
}

bool tst_KeptUploads::waitForLog(const QByteArray &text)
{
    return QTest::qWaitFor([&] { return contents(logPath()).contains(text); }, processTimeoutMs);
}

bool tst_KeptUploads::waitUntilWaiting()
{
    return waitForStandardError(*m_process, m_errors, "Waiting", processTimeoutMs);
}

void tst_KeptUploads::receiveWhole()
{
    m_terminal->setRecords(uploadRecords);
    m_process->start(builtProgram(QVT_PROGRAM),
                     {QStringLiteral("receive"), outPath(), QStringLiteral("--port"),
                      QString::number(portNumber), QStringLiteral("--wait"), QStringLiteral("60"),
                      QStringLiteral("--log"), logPath()});
    QVERIFY(waitUntilWaiting());
    QVERIFY(m_terminal->startUpload());
    QVERIFY(waitForLog("<STX>"));
    m_terminal->releaseUpload();
    QVERIFY(finished());
}

// The list written to OUT, and the same bytes kept, readable by its owner only.
void tst_KeptUploads::receiveKeepsCopyBesideOut()
{
    receiveWhole();
    QCOMPARE(m_process->exitCode(), 0);
    const QByteArray written = contents(outPath());
    QCOMPARE(written, QByteArray("0001\r\n0002\r\n12,34\r\n"));

    const QStringList names = keptNames();
    QCOMPARE(names.size(), 1);
    QVERIFY2(!names.constFirst().contains(QLatin1String("cut-off")), qPrintable(names.first()));
    const QString kept = QDir(KeptUploads::folder()).filePath(names.constFirst());
    QCOMPARE(contents(kept), written);
    QCOMPARE(QFile::permissions(kept) & modeBits, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(QFile::permissions(KeptUploads::folder()) & modeBits,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The cable goes in the middle of the upload: nothing at OUT, as ever, but what came
// is kept and marked cut off.
void tst_KeptUploads::cutOffByPulledCable()
{
    m_process->start(builtProgram(QVT_PROGRAM),
                     {QStringLiteral("receive"), outPath(), QStringLiteral("--port"),
                      QString::number(portNumber), QStringLiteral("--log"), logPath()});
    QVERIFY(waitUntilWaiting());
    m_terminal->sendCode(QvtCode::stx);
    // The STX on its own, as a terminal sends it: with the records in one chunk it
    // would be a character of the capture.
    QVERIFY(waitForLog("<STX>"));
    m_terminal->sendRaw("0001\r\n0002\r\n");
    QVERIFY(waitForLog("0002"));
    m_terminal->pullCable();
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 6);
    QVERIFY(!QFile::exists(outPath()));

    const QStringList names = keptNames();
    QCOMPARE(names.size(), 1);
    QVERIFY2(names.constFirst().endsWith(QLatin1String("-cut-off.txt")),
             qPrintable(names.constFirst()));
    QCOMPARE(contents(QDir(KeptUploads::folder()).filePath(names.constFirst())),
             QByteArray("0001\r\n0002\r\n\r\n"));
}

// Older copies are removed as a new one arrives, down to the setting; 0 keeps nothing
// and removes nothing.
void tst_KeptUploads::limitRemovesOldest_data()
{
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("left"); // of the three older copies
    QTest::newRow("keep 2") << 2 << olderCopies.mid(2);
    QTest::newRow("keep 0") << 0 << olderCopies;
}

void tst_KeptUploads::limitRemovesOldest()
{
    QFETCH(const int, keep);
    QFETCH(const QStringList, left);
    m_settings->store()->setValue(QStringLiteral("Received/Keep"), keep);
    QVERIFY(QDir().mkpath(KeptUploads::folder()));
    const QDir folder(KeptUploads::folder());
    for (const QString &name : olderCopies)
        QVERIFY(writeFile(folder.filePath(name), "0009\r\n"));

    receiveWhole();
    QCOMPARE(m_process->exitCode(), 0);
    const QStringList names = keptNames();
    QCOMPARE(names.mid(0, left.size()), left);
    QCOMPARE(names.size(), left.size() + (keep > 0 ? 1 : 0));
}

// The data folder cannot be made (a file stands in its way, whoever runs the test):
// the upload is still captured and written to OUT, and the copy's failure said once.
void tst_KeptUploads::unwritableDataFolder()
{
    QVERIFY(writeFile(m_settings->dataFolder(), "in the way"));
    receiveWhole();
    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(contents(outPath()), QByteArray("0001\r\n0002\r\n12,34\r\n"));
    const QStringList errors = outputLines(m_errors + m_process->readAllStandardError());
    QCOMPARE(errors.filter(QStringLiteral("not kept")),
             QStringList{QStringLiteral("The upload was not kept in \"%1\": "
                                        "the folder could not be created.")
                             .arg(KeptUploads::folder())});
}

// Newest first: path, start, records, size, and how it ended.
void tst_KeptUploads::receivedListsNewestFirst()
{
    const auto runReceived = [this] {
        m_process->start(builtProgram(QVT_PROGRAM), {QStringLiteral("received")});
        return finished() && m_process->exitCode() == 0;
    };
    QVERIFY(runReceived());
    QCOMPARE(m_process->readAllStandardOutput(), QByteArray());

    QVERIFY(QDir().mkpath(KeptUploads::folder()));
    const QDir folder(KeptUploads::folder());
    QVERIFY(writeFile(folder.filePath("2026-12-13T17-30-05.txt"), "0001\r\n0002\r\n"));
    QVERIFY(writeFile(folder.filePath("2026-12-13T17-30-05_02-cut-off.txt"), "0003\r\n"));
    QVERIFY(writeFile(folder.filePath("2026-12-12T08-00-00.txt"), "\r\n"));
    QVERIFY(writeFile(folder.filePath("notes.txt"), "not an upload\r\n"));
    QVERIFY(runReceived());
    QCOMPARE(outputLines(m_process->readAllStandardOutput()),
             (QStringList{folder.filePath("2026-12-13T17-30-05_02-cut-off.txt") +
                              "  2026-12-13 17:30:05  1 record  6 bytes  cut off",
                          folder.filePath("2026-12-13T17-30-05.txt") +
                              "  2026-12-13 17:30:05  2 records  12 bytes  ended well",
                          folder.filePath("2026-12-12T08-00-00.txt") +
                              "  2026-12-12 08:00:00  0 records  2 bytes  ended well"}));
}

QTEST_MAIN(tst_KeptUploads)
#include "tst_keptuploads.moc"
