// receive keeps a copy of every upload it captures in the user's data folder, whole or
// cut off, the newest only; a folder that cannot take one never costs the upload; and
// received lists what is kept. The program runs as a process against the simulator.

#include "BuiltProgram.h"
#include "LockWaiter.h"
#include "OutputLines.h"
#include "ProcessEnd.h"
#include "QvtTerminal.h"
#include "TestSettings.h"

#include "transfer/KeptUploads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// The name a copy of an upload that began at stamp takes first.
const QString stamp = QStringLiteral("2026-12-13T17-30-05");

// A path's own mode bits and kind, not those of what a link points to.
mode_t modeOf(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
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
    void receivedJson();
    void copyIsANewFileInTheFolderItself_data();
    void copyIsANewFileInTheFolderItself();
    void namesAreClaimedBetweenPrograms_data();
    void namesAreClaimedBetweenPrograms();
    void foldersAreTheProgramsOwnWhateverTheUmask_data();
    void foldersAreTheProgramsOwnWhateverTheUmask();
    void linkedFolderIsRefusedAndOutStillWritten();
    void receivedOpensOnlyRegularFiles_data();
    void receivedOpensOnlyRegularFiles();
    void pruningGoesByTheProgramsOwnNames_data();
    void pruningGoesByTheProgramsOwnNames();
    void malformedKeepIsSaidAndRemovesNothing_data();
    void malformedKeepIsSaidAndRemovesNothing();
    void manyInOneSecondKeepTheNewestInArrivalOrder_data();
    void manyInOneSecondKeepTheNewestInArrivalOrder();
    void aStuckWriterHoldsNothingUp();
    void keepChangedDuringARunCounts();

private:
    // keep_upload: one copy of text kept as of start, whole or cut off.
    void startKeeping(const QString &start, const QString &ending, const QString &text);
    QString keptPath(const QString &name) const
    {
        return QDir(KeptUploads::folder()).filePath(name);
    }
    // Every name in the kept folder, whatever it is.
    QStringList everyName() const
    {
        return QDir(KeptUploads::folder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }
    // The kept folder, made as the program makes it, for a test to put things in.
    bool makeKeptFolder() const
    {
        return QDir().mkpath(KeptUploads::folder()) &&
               QFile::setPermissions(KeptUploads::folder(),
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // received, run to its end; its status.
    int runReceived();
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
    QTest::newRow("keep 100000, the most") << 100000 << olderCopies;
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
    // The setting was taken as it is: nothing said about it.
    const QStringList errors = outputLines(m_errors + m_process->readAllStandardError());
    QCOMPARE(errors.filter(QStringLiteral("Keep=")), QStringList());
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

void tst_KeptUploads::receivedJson()
{
    const auto runReceived = [this] {
        m_process->start(builtProgram(QVT_PROGRAM),
                         {QStringLiteral("received"), QStringLiteral("--json")});
        return finished();
    };
    const auto report = [this] {
        QJsonParseError error;
        const QJsonObject document =
            QJsonDocument::fromJson(m_process->readAllStandardOutput(), &error).object();
        return error.error == QJsonParseError::NoError ? document : QJsonObject();
    };
    QVERIFY(runReceived());
    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(report(), (QJsonObject{{"status", 0},
                                    {"folder", KeptUploads::folder()},
                                    {"uploads", QJsonArray()},
                                    {"failures", QJsonArray()}}));

    // A real upload, and two kept as the program names them.
    receiveWhole();
    const QStringList received = keptNames();
    QCOMPARE(received.size(), 1);
    const QDir folder(KeptUploads::folder());
    QVERIFY(writeFile(folder.filePath("2020-12-13T17-30-05_02-cut-off.txt"), "0003\r\n"));
    QVERIFY(writeFile(folder.filePath("2020-12-12T08-00-00.txt"), "\r\n"));
    QVERIFY(runReceived());
    QCOMPARE(m_process->exitCode(), 0);
    const QJsonObject listing = report();
    QCOMPARE(listing.keys(), (QStringList{"failures", "folder", "status", "uploads"}));
    QCOMPARE(listing.value("status").toInt(-1), 0);
    QCOMPARE(listing.value("failures").toArray(), QJsonArray());
    const QJsonArray uploads = listing.value("uploads").toArray();
    QCOMPARE(uploads.size(), 3);
    const QFileInfo newest(folder.filePath(received.constFirst()));
    QCOMPARE(uploads.at(0).toObject().value("path").toString(), newest.filePath());
    QCOMPARE(uploads.at(0).toObject().value("bytes").toInteger(-1), newest.size());
    QCOMPARE(uploads.at(0).toObject().value("ended").toString(), QStringLiteral("well"));
    QCOMPARE(uploads.at(0).toObject().value("records").toInteger(-1), uploadRecords.size());
    QVERIFY(QDateTime::fromString(uploads.at(0).toObject().value("started").toString(), Qt::ISODate)
                .isValid());
    QCOMPARE(uploads.at(1).toObject(),
             (QJsonObject{{"path", folder.filePath("2020-12-13T17-30-05_02-cut-off.txt")},
                          {"started", "2020-12-13T17:30:05"},
                          {"records", 1},
                          {"bytes", 6},
                          {"ended", "cut off"}}));
    QCOMPARE(uploads.at(2).toObject(),
             (QJsonObject{{"path", folder.filePath("2020-12-12T08-00-00.txt")},
                          {"started", "2020-12-12T08:00:00"},
                          {"records", 0},
                          {"bytes", 2},
                          {"ended", "well"}}));
}

void tst_KeptUploads::startKeeping(const QString &start, const QString &ending, const QString &text)
{
    m_process->start(builtProgram(QVT_KEEP_UPLOAD), {start, ending, text});
}

int tst_KeptUploads::runReceived()
{
    m_process->start(builtProgram(QVT_PROGRAM), {QStringLiteral("received")});
    return finished() ? m_process->exitCode() : -1;
}

// Something already stands under the name the copy would take: a link (dangling, or
// to a file elsewhere), a pipe, a file. The copy is a new regular file in the folder
// itself, under the next number; what stood there, and what it points to, stay as
// they were.
void tst_KeptUploads::copyIsANewFileInTheFolderItself_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("name");
    const QString whole = stamp + QStringLiteral(".txt");
    const QString cutOff = stamp + QStringLiteral("-cut-off.txt");
    QTest::newRow("dangling link") << "dangling link" << whole;
    QTest::newRow("dangling link, cut-off name") << "dangling link" << cutOff;
    QTest::newRow("link to a file elsewhere") << "link to a file" << whole;
    QTest::newRow("pipe") << "pipe" << whole;
    QTest::newRow("file") << "file" << whole;
}

void tst_KeptUploads::copyIsANewFileInTheFolderItself()
{
    QFETCH(QString, planted);
    QFETCH(QString, name);
    QVERIFY(makeKeptFolder());
    const QString elsewhere = m_files->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));
    const QString target = elsewhere + QStringLiteral("/target.txt");
    const QString path = keptPath(name);
    if (planted == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(target, path));
    } else if (planted == QLatin1String("link to a file")) {
        QVERIFY(writeFile(target, "theirs\r\n"));
        QVERIFY(QFile::link(target, path));
    } else if (planted == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QVERIFY(writeFile(path, "theirs\r\n"));
    }
    const mode_t before = modeOf(path);
    const QStringList elsewhereBefore = QDir(elsewhere).entryList(QDir::Files);

    startKeeping(stamp, QStringLiteral("whole"), QStringLiteral("0001"));
    QVERIFY(finished());
    QCOMPARE(m_process->readAllStandardError(), QByteArray());
    QCOMPARE(m_process->exitCode(), 0);

    const QString copy = keptPath(stamp + QStringLiteral("_02.txt"));
    QVERIFY(S_ISREG(modeOf(copy)));
    QCOMPARE(modeOf(copy) & 07777, mode_t(0600));
    QCOMPARE(contents(copy), QByteArray("0001\r\n"));
    QCOMPARE(everyName(), (QStringList{name, stamp + QStringLiteral("_02.txt")}));
    QCOMPARE(modeOf(path), before);
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files), elsewhereBefore);
    if (planted == QLatin1String("link to a file") || planted == QLatin1String("file"))
        QCOMPARE(contents(planted == QLatin1String("file") ? path : target),
                 QByteArray("theirs\r\n"));
}

// Two programs keep an upload of the same second at once: each gets a number of its
// own, whatever the endings. The test plays the other program, as the program itself
// would: it holds the folder while it claims the first number.
void tst_KeptUploads::namesAreClaimedBetweenPrograms_data()
{
    QTest::addColumn<QString>("othersName");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both whole") << stamp + ".txt"
                                << "whole" << stamp + "_02.txt";
    QTest::newRow("the other cut off") << stamp + "-cut-off.txt"
                                       << "whole" << stamp + "_02.txt";
    QTest::newRow("this one cut off") << stamp + ".txt"
                                      << "cut-off" << stamp + "_02-cut-off.txt";
}

void tst_KeptUploads::namesAreClaimedBetweenPrograms()
{
    QFETCH(QString, othersName);
    QFETCH(QString, ending);
    QFETCH(QString, expected);
    QVERIFY(makeKeptFolder());
    const int folder = ::open(QFile::encodeName(KeptUploads::folder()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    QCOMPARE(::flock(folder, LOCK_EX), 0);

    startKeeping(stamp, ending, QStringLiteral("0001"));
    QVERIFY(m_process->waitForStarted());
    // This program must wait until the other has claimed its number.
    QVERIFY(untilWaitingForALockOrEnded(*m_process, processTimeoutMs));
    const int other = ::open(QFile::encodeName(keptPath(othersName)).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool claimed = other >= 0 && ::write(other, "0002\r\n", 6) == 6;
    if (other >= 0)
        ::close(other);
    ::flock(folder, LOCK_UN);
    ::close(folder);
    QVERIFY2(claimed, "the other program's name was taken");

    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(everyName(), (QStringList{othersName, expected}));
    QCOMPARE(contents(keptPath(othersName)), QByteArray("0002\r\n"));
    QCOMPARE(contents(keptPath(expected)), QByteArray("0001\r\n"));
}

// Every folder the program makes on the way is its owner's alone, whatever the umask;
// so is a kept folder made earlier with a looser mode.
void tst_KeptUploads::foldersAreTheProgramsOwnWhateverTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::newRow("umask 000") << 0;
    QTest::newRow("umask 777") << 0777;
}

void tst_KeptUploads::foldersAreTheProgramsOwnWhateverTheUmask()
{
    QFETCH(int, umask);
    const QString dataHome = m_settings->dataFolder() + QStringLiteral("/deeper");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    m_process->setProcessEnvironment(environment);
    m_process->setChildProcessModifier([umask] { ::umask(mode_t(umask)); });
    const QStringList made{m_settings->dataFolder(), dataHome,
                           dataHome + QStringLiteral("/QVTDownloadList"),
                           dataHome + QStringLiteral("/QVTDownloadList/received")};

    startKeeping(stamp, QStringLiteral("whole"), QStringLiteral("0001"));
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);
    for (const QString &folder : made)
        QCOMPARE((std::pair{folder, modeOf(folder) & 07777}), (std::pair{folder, mode_t(0700)}));
    QCOMPARE(modeOf(made.constLast() + u'/' + stamp + QStringLiteral(".txt")) & 07777,
             mode_t(0600));

    QCOMPARE(::chmod(QFile::encodeName(made.constLast()).constData(), 0777), 0);
    startKeeping(stamp, QStringLiteral("whole"), QStringLiteral("0002"));
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(modeOf(made.constLast()) & 07777, mode_t(0700));
}

// The kept folder is a link to a shared folder: no copy goes there, and its mode stays;
// the failure is said once, and the upload is written to OUT all the same.
void tst_KeptUploads::linkedFolderIsRefusedAndOutStillWritten()
{
    const QString shared = m_files->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    QVERIFY(QDir().mkpath(QFileInfo(KeptUploads::folder()).absolutePath()));
    QVERIFY(QFile::link(shared, KeptUploads::folder()));

    receiveWhole();
    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(contents(outPath()), QByteArray("0001\r\n0002\r\n12,34\r\n"));
    const QStringList errors = outputLines(m_errors + m_process->readAllStandardError());
    QCOMPARE(errors.filter(QStringLiteral("not kept")),
             QStringList{QStringLiteral("The upload was not kept in \"%1\": it is a link, and "
                                        "uploads are kept only in a folder of the program's own.")
                             .arg(KeptUploads::folder())});
    QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(modeOf(shared) & 07777, mode_t(01777));
}

// Under a copy's name, something that is no copy: received lists what is a regular
// file, opens nothing else (a pipe would hold it for ever, a device feed it without
// end), and reads no more of a file than a copy can hold.
void tst_KeptUploads::receivedOpensOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("line"); // what received lists for it; empty: nothing
    QTest::newRow("pipe") << "pipe" << QString();
    QTest::newRow("link to a pipe") << "link to a pipe" << QString();
    QTest::newRow("link to a device") << "link to a device" << QString();
    QTest::newRow("sparse file of 3 GB")
        << "sparse file"
        << "  2026-12-13 17:30:06  larger than any upload  3221225472 bytes  ended well";
}

void tst_KeptUploads::receivedOpensOnlyRegularFiles()
{
    QFETCH(QString, planted);
    QFETCH(QString, line);
    QVERIFY(makeKeptFolder());
    QVERIFY(writeFile(keptPath(stamp + QStringLiteral(".txt")), "0001\r\n"));
    const QString path = keptPath(QStringLiteral("2026-12-13T17-30-06.txt"));
    const QString pipe = m_files->filePath(QStringLiteral("pipe"));
    if (planted == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (planted == QLatin1String("link to a pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(QFile::link(pipe, path));
    } else if (planted == QLatin1String("link to a device")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        QVERIFY(writeFile(path, "0002\r\n"));
        QFile file(path);
        QVERIFY(file.resize(qint64(3) << 30));
    }

    QCOMPARE(runReceived(), 0);
    QStringList expected;
    if (!line.isEmpty())
        expected += path + line;
    expected += keptPath(stamp + QStringLiteral(".txt")) +
                QStringLiteral("  2026-12-13 17:30:05  1 record  6 bytes  ended well");
    QCOMPARE(outputLines(m_process->readAllStandardOutput()), expected);
    QCOMPARE(m_process->readAllStandardError(), QByteArray());
}

// Only names the program makes are counted, kept or removed, in the order of their
// start and number; the copy just written is never the one to go, and other files in
// the folder are never touched.
void tst_KeptUploads::pruningGoesByTheProgramsOwnNames_data()
{
    QTest::addColumn<QStringList>("there");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QString>("start"); // of the new copy
    QTest::addColumn<QStringList>("removed");

    const QStringList future{"2099-01-01T00-00-01.txt", "2099-01-01T00-00-02.txt",
                             "2099-01-01T00-00-03.txt"};
    QTest::newRow("copies dated ahead (a clock once set ahead)")
        << future << 3 << stamp << QStringList{future.constFirst()};
    QTest::newRow("names that are not the program's")
        << QStringList{"9999-99-99T99-99-99.txt",
                       QString::fromUtf8("\u0662\u0660\u0662\u0660"
                                         "-01-01T00-00-00.txt"),
                       "2020-02-30T00-00-00.txt",
                       "2020-01-01T00-00-00_1.txt",
                       "2020-01-01T00-00-00_002.txt",
                       "2020-01-01T00-00-00.txt.bak",
                       "notes.txt",
                       "2020-01-01T00-00-00.txt"}
        << 1 << stamp << QStringList{"2020-01-01T00-00-00.txt"};
    QTest::newRow("numbers read as numbers")
        << QStringList{"2020-01-01T00-00-00_99.txt", "2020-01-01T00-00-00_100.txt",
                       "2020-01-01T00-00-00_101-cut-off.txt"}
        << 2 << stamp << QStringList{"2020-01-01T00-00-00_99.txt", "2020-01-01T00-00-00_100.txt"};
}

void tst_KeptUploads::pruningGoesByTheProgramsOwnNames()
{
    QFETCH(QStringList, there);
    QFETCH(int, keep);
    QFETCH(QString, start);
    QFETCH(QStringList, removed);
    m_settings->store()->setValue(QStringLiteral("Received/Keep"), keep);
    QVERIFY(makeKeptFolder());
    for (const QString &name : there)
        QVERIFY(writeFile(keptPath(name), "0009\r\n"));

    startKeeping(start, QStringLiteral("whole"), QStringLiteral("0001"));
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);

    QStringList left = there;
    for (const QString &name : removed)
        left.removeOne(name);
    left += start + QStringLiteral(".txt");
    left.sort();
    QCOMPARE(everyName(), left);
    QCOMPARE(contents(keptPath(start + QStringLiteral(".txt"))), QByteArray("0001\r\n"));
}

// A Keep= that is not a whole number from 0 to 100000 is said once, with the setting
// and its file, and no copy is removed while it stands; the upload is kept.
void tst_KeptUploads::malformedKeepIsSaidAndRemovesNothing_data()
{
    QTest::addColumn<QByteArray>("value");
    for (const char *value : {"-1", "abc", "1e3", "0x10", "500 # keep lots", "", "100001"})
        QTest::newRow(value) << QByteArray(value);
}

void tst_KeptUploads::malformedKeepIsSaidAndRemovesNothing()
{
    QFETCH(QByteArray, value);
    const QString settingsFile = m_settings->store()->fileName();
    // As a user would type it, beside the port map the terminal's set-up wrote.
    QVERIFY(writeFile(settingsFile, contents(settingsFile) + "\n[Received]\nKeep=" + value + "\n"));
    QVERIFY(makeKeptFolder());
    for (const QString &name : olderCopies)
        QVERIFY(writeFile(keptPath(name), "0009\r\n"));

    receiveWhole();
    QCOMPARE(m_process->exitCode(), 0);
    const QStringList names = keptNames();
    QCOMPARE(names.size(), olderCopies.size() + 1);
    QCOMPARE(names.mid(0, olderCopies.size()), olderCopies);
    const QStringList errors = outputLines(m_errors + m_process->readAllStandardError());
    QCOMPARE(errors.filter(QStringLiteral("Keep=")),
             QStringList{QStringLiteral("The setting Keep= in section [Received] of \"%1\" is "
                                        "\"%2\", not a whole number from 0 to 100000: no kept "
                                        "upload is removed while it is.")
                             .arg(settingsFile, QString::fromLatin1(value))});
}

// Many uploads in one second, each kept as the writer keeps it: the newest Keep= of
// them stay, the copy just written among them, and their numbers follow the order they
// came in, since a number the pruning freed is never taken again.
void tst_KeptUploads::manyInOneSecondKeepTheNewestInArrivalOrder_data()
{
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("uploads");
    QTest::newRow("keep 5, 16 uploads") << 5 << 16;
    QTest::newRow("keep 200, 255 uploads") << 200 << 255;
}

void tst_KeptUploads::manyInOneSecondKeepTheNewestInArrivalOrder()
{
    QFETCH(const int, keep);
    QFETCH(const int, uploads);
    const QDateTime started = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    for (int upload = 1; upload <= uploads; ++upload) {
        const Result<> written = KeptUploads::writeCopy(KeptUploads::folder(), started,
                                                        QByteArray::number(upload), true, keep);
        QVERIFY2(written, qPrintable(written ? QString() : written.failure().message()));
    }
    // The listing is newest first, in the program's own order of the names.
    const KeptUploads::Listing listing = KeptUploads::list();
    QCOMPARE(listing.failures, QStringList());
    QStringList names;
    QStringList expectedNames;
    QList<QByteArray> texts;
    QList<QByteArray> expectedTexts;
    for (int upload = uploads; upload > uploads - keep; --upload) {
        expectedNames +=
            stamp +
            (upload > 1 ? QStringLiteral("_%1").arg(upload, 2, 10, QLatin1Char('0')) : QString()) +
            QStringLiteral(".txt");
        expectedTexts += QByteArray::number(upload) + "\r\n";
    }
    for (const KeptUploads::Entry &entry : listing.entries) {
        names += QFileInfo(entry.path).fileName();
        texts += contents(entry.path);
    }
    QCOMPARE(texts, expectedTexts);
    QCOMPARE(names, expectedNames);
}

// A copy whose writer is held up (here by another program holding the folder, as a
// hung disk would hold it) holds up neither the end of the writing, beyond its bound,
// nor the end of the object: the copy is written all the same once the folder is free.
void tst_KeptUploads::aStuckWriterHoldsNothingUp()
{
    QVERIFY(makeKeptFolder());
    const int folder = ::open(QFile::encodeName(KeptUploads::folder()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    QCOMPARE(::flock(folder, LOCK_EX), 0);
    // The other program lets the folder go when told, or at the latest well after the
    // bound: a writer waited for without one would only then let the test go on.
    std::mutex releaseLock;
    std::condition_variable releaseNow;
    bool told = false;
    std::atomic<bool> released = false;
    std::thread otherProgram([&] {
        std::unique_lock lock(releaseLock);
        releaseNow.wait_for(lock, std::chrono::milliseconds(6 * KeptUploads::finishWaitMs),
                            [&] { return told; });
        ::flock(folder, LOCK_UN);
        released = true;
    });
    const auto letGo = [&] {
        {
            const std::lock_guard lock(releaseLock);
            told = true;
        }
        releaseNow.notify_one();
        otherProgram.join();
        ::close(folder);
    };
    bool heldUp = false;
    {
        KeptUploads kept;
        kept.begin();
        kept.end("0001", KeptUploads::Ending::Complete);
        kept.finishWriting();
        heldUp = released;
    }
    heldUp = heldUp || released;
    letGo();
    QVERIFY2(!heldUp, "the writer was waited for until the folder was free");
    QTRY_COMPARE_WITH_TIMEOUT(keptNames().size(), 1, processTimeoutMs);
    QCOMPARE(contents(keptPath(keptNames().constFirst())), QByteArray("0001\r\n"));
}

// A Keep= changed while the program runs counts from the next upload on.
void tst_KeptUploads::keepChangedDuringARunCounts()
{
    m_settings->store()->setValue(QStringLiteral("Received/Keep"), 2);
    KeptUploads kept;
    const auto keepOne = [&kept](const QByteArray &text) {
        kept.begin();
        kept.end(text, KeptUploads::Ending::Complete);
        kept.finishWriting();
    };
    for (const QByteArray text : {"0001", "0002", "0003"})
        keepOne(text);
    QCOMPARE(keptNames().size(), 2);
    m_settings->store()->setValue(QStringLiteral("Received/Keep"), 1);
    keepOne("0004");
    QCOMPARE(keptNames().size(), 1);
    QCOMPARE(contents(keptPath(keptNames().constFirst())), QByteArray("0004\r\n"));
}

QTEST_MAIN(tst_KeptUploads)
#include "tst_keptuploads.moc"
