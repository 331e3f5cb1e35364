// The command line where a careless program loses a list or reports a failure as
// success: an empty list, a terminal that stops replying, a wait that noise keeps
// going, an upload without end, a traffic log that cannot be written, a settings file
// that cannot be read, a reader that goes away, no display at all, and two simulators
// ending on one port. Each runs the real program as a process against a real pty.

#include "BuiltProgram.h"
#include "LoggedTraffic.h"
#include "OutputLines.h"
#include "ProcessEnd.h"
#include "PtyPair.h"
#include "QvtTerminal.h"
#include "TestSettings.h"

#include "transfer/KeptUploads.h"
#include "transfer/ReceiveHandler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int portNumber = 3;
// Generous: the sanitizer build on a loaded machine starts slowly.
constexpr int processTimeoutMs = 60000;

const QString successful = QStringLiteral("Download Successful!");
const QString failure = QStringLiteral("Download list failure, please try again!");

// Starts a program with arguments given as bytes, any bytes: through the shell's
// printf, since a QProcess hands its arguments over as UTF-8 text.
void startWithBytes(QProcess &process, const QString &program, const QList<QByteArray> &arguments)
{
    QString script = QStringLiteral("exec \"$0\"");
    for (const QByteArray &argument : arguments) {
        QString octal;
        for (const char byte : argument)
            octal += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
        script += QStringLiteral(" \"$(printf '%1')\"").arg(octal);
    }
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, program});
}

// A file's bytes by its name's bytes; "<missing>" when there is none.
QByteArray contentsOf(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArrayLiteral("<missing>");
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// The names in a folder as bytes, whatever they are; QDir leaves out what is not UTF-8.
QList<QByteArray> namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return {QByteArrayLiteral("<unreadable>")};
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names += name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class tst_CommandFailures : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyList_data();
    void emptyList();
    void sendWithoutAListAsksForOne();
    void noReplyEndsTheSend_data();
    void noReplyEndsTheSend();
    void uploadOfNoRecordsWritesNothing();
    void receiveWaitHasOneBound_data();
    void receiveWaitHasOneBound();
    void uploadLargerThanAnyListFails();
    void targetThatIsNotAFileIsRefusedAtOnce_data();
    void targetThatIsNotAFileIsRefusedAtOnce();
    void logThatCannotBeWrittenFailsAfterTheTransfer();
    void unreadableSettingsAreNeverTakenAsEmpty_data();
    void unreadableSettingsAreNeverTakenAsEmpty();
    void aReaderThatGoesAwayNeverStopsASend();
    void noDisplayIsSaid();
    void namesThatAreNotUtf8AreRefused_data();
    void namesThatAreNotUtf8AreRefused();
    void simulatorsLeaveNoStaleMapping();

private:
    QString writeFile(const QString &name, const QByteArray &contents);
    void start(const QStringList &arguments);
    [[nodiscard]] bool finished();
    [[nodiscard]] bool waitForStandardError(const QString &text);

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_standardError;
};

void tst_CommandFailures::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_process = std::make_unique<QProcess>();
    m_standardError.clear();
}

void tst_CommandFailures::cleanup()
{
    stopIfRunning(*m_process);
    m_process.reset();
    m_files.reset();
    m_settings.reset();
}

QString tst_CommandFailures::writeFile(const QString &name, const QByteArray &contents)
{
    QFile file(m_files->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return file.fileName();
}

void tst_CommandFailures::start(const QStringList &arguments)
{
    m_process->start(builtProgram(QVT_PROGRAM), arguments);
}

bool tst_CommandFailures::finished()
{
    const bool ended = endedNormally(*m_process, processTimeoutMs);
    m_standardError += m_process->readAllStandardError();
    return ended;
}

bool tst_CommandFailures::waitForStandardError(const QString &text)
{
    return QTest::qWaitFor(
        [&] {
            m_standardError += m_process->readAllStandardError();
            return QString::fromLocal8Bit(m_standardError).contains(text);
        },
        processTimeoutMs);
}

// A list without records would send only the end marker, which empties the terminal:
// the command line takes one only when told to.
void tst_CommandFailures::emptyList_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("allowEmpty");
    QTest::addColumn<int>("status");

    QTest::newRow("check, empty file") << QByteArray() << "check" << false << 3;
    QTest::newRow("check, byte order mark alone")
        << QByteArray("\xEF\xBB\xBF") << "check" << false << 3;
    QTest::newRow("check, Ctrl-Z first") << QByteArray("\x1A"
                                                       "1001\r\n")
                                         << "check" << false << 3;
    QTest::newRow("check, allowed") << QByteArray() << "check" << true << 0;
    QTest::newRow("send") << QByteArray() << "send" << false << 3;
    QTest::newRow("send, allowed") << QByteArray() << "send" << true << 0;
}

void tst_CommandFailures::emptyList()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, command);
    QFETCH(bool, allowEmpty);
    QFETCH(int, status);

    QvtTerminal terminal;
    QVERIFY(terminal.mapToPort(portNumber));
    const QString path = writeFile(QStringLiteral("list.txt"), list);
    QVERIFY(!path.isEmpty());
    QStringList arguments{command, path};
    if (command == QLatin1String("send"))
        arguments << QStringLiteral("--port") << QString::number(portNumber);
    if (allowEmpty)
        arguments << QStringLiteral("--allow-empty");

    start(arguments);
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), status);
    const QString refusal = QStringLiteral("The list file \"%1\" holds no records (--allow-empty "
                                           "sends it all the same, which empties the terminal).")
                                .arg(path);
    if (status != 0) {
        QCOMPARE(outputLines(m_standardError), QStringList{refusal});
        QCOMPARE(terminal.programWrites(), QList<QByteArray>());
    } else if (command == QLatin1String("check")) {
        QCOMPARE(m_process->readAllStandardOutput(), QByteArray("0 records\n"));
    } else {
        // After the progress line's plain form, which reads 0/0.
        QCOMPARE(outputLines(m_standardError).constLast(), successful);
        QCOMPARE(terminal.programWrites(), QList<QByteArray>{QByteArray(1, '\0')});
    }
}

// The message of a read that has no file to read; the window never gets there, since
// Download List asks for a list file first.
void tst_CommandFailures::sendWithoutAListAsksForOne()
{
    QvtTerminal terminal;
    QVERIFY(terminal.mapToPort(portNumber));

    start(
        {QStringLiteral("send"), QString(), QStringLiteral("--port"), QString::number(portNumber)});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 3);
    QCOMPARE(outputLines(m_standardError), QStringList{"Please select list file to download!"});
    QCOMPARE(terminal.programWrites(), QList<QByteArray>());
}

// A terminal switched off, or one that answers with a byte that is no reply, or that
// starts an upload and leaves it: with nobody to press Clear, the reply time-out ends
// the send as Clear would, whatever the reply made of it.
void tst_CommandFailures::noReplyEndsTheSend_data()
{
    QTest::addColumn<QList<QByteArray>>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("kept"); // the copy of the upload cut off; empty: none

    const QString noReply = QStringLiteral("The terminal did not reply within 1 second "
                                           "(--reply-timeout): the list was not sent to its end.");
    const QString uploadLeft =
        QStringLiteral("The terminal began an upload and did not end it within 1 second "
                       "(--reply-timeout): the list was not sent to its end, and the upload "
                       "was cut off.");
    QTest::newRow("silence") << QList<QByteArray>() << noReply << QByteArray();
    QTest::newRow("a wrong byte") << QList<QByteArray>{"X"} << noReply << QByteArray();
    QTest::newRow("an upload begun, then silence")
        << QList<QByteArray>{"\x02"} << uploadLeft << QByteArray();
    QTest::newRow("an upload begun, records, then silence")
        << QList<QByteArray>{"\x02", "0001\r\n"} << uploadLeft << QByteArray("0001\r\n\r\n");
}

void tst_CommandFailures::noReplyEndsTheSend()
{
    QFETCH(QList<QByteArray>, answer);
    QFETCH(QString, message);
    QFETCH(QByteArray, kept);

    PtyPair pty(*m_settings, portNumber);
    const QString path = writeFile(QStringLiteral("list.txt"), "1001\r\n1002\r\n");
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    start({QStringLiteral("send"), path, QStringLiteral("--port"), QString::number(portNumber),
           QStringLiteral("--reply-timeout"), QStringLiteral("1"), QStringLiteral("--log"), log});
    QCOMPARE(pty.waitForBytes(4, processTimeoutMs), QByteArray("1001"));
    for (const QByteArray &chunk : answer) {
        QCOMPARE(pty.write(chunk), chunk.size());
        // Each its own read, as a terminal's pause makes it: the upload's STX is taken
        // before its records come.
        if (chunk == "\x02")
            QVERIFY(waitForLogged(log, "<STX>", processTimeoutMs));
    }
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 5);
    QCOMPARE(outputLines(m_standardError), QStringList({message, failure}));
    // Nothing more went out: no second record and no end marker.
    QCOMPARE(pty.readAll(), QByteArray());
    const QDir folder(KeptUploads::folder());
    const QStringList copies = folder.entryList(QDir::Files);
    QCOMPARE(copies.size(), kept.isEmpty() ? 0 : 1);
    if (!kept.isEmpty()) {
        QVERIFY2(copies.constFirst().endsWith(QLatin1String("-cut-off.txt")),
                 qPrintable(copies.constFirst()));
        QFile copy(folder.filePath(copies.constFirst()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), kept);
    }
}

// The terminal's end code after nothing but a line end: a list with no records, which
// written out would be a file check refuses.
void tst_CommandFailures::uploadOfNoRecordsWritesNothing()
{
    PtyPair pty(*m_settings, portNumber);
    const QString out = m_files->filePath(QStringLiteral("out.txt"));
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QString::number(portNumber),
           QStringLiteral("--log"), log});
    QVERIFY(waitForStandardError(QStringLiteral("Waiting")));

    QCOMPARE(pty.write("\x02"), qint64(1));
    QVERIFY(waitForLogged(log, "<STX>", processTimeoutMs));
    QCOMPARE(pty.write("\r\n\x01"), qint64(3));
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 5);
    QCOMPARE(outputLines(m_standardError).mid(1),
             QStringList(
                 {QStringLiteral("Upload is successful!"),
                  QStringLiteral("The upload held no records: \"%1\" was not written.").arg(out)}));
    QVERIFY(!QFile::exists(out));
}

// Noise from a wrong speed, or an upload that started and stopped, must not keep a
// scheduled receive waiting past --wait.
void tst_CommandFailures::receiveWaitHasOneBound_data()
{
    QTest::addColumn<bool>("noise");
    QTest::newRow("noise that never stops") << true;
    QTest::newRow("an upload that stopped before its end") << false;
}

void tst_CommandFailures::receiveWaitHasOneBound()
{
    QFETCH(bool, noise);

    PtyPair pty(*m_settings, portNumber);
    const QString out = m_files->filePath(QStringLiteral("out.txt"));
    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QString::number(portNumber),
           QStringLiteral("--wait"), QStringLiteral("2")});
    QVERIFY(waitForStandardError(QStringLiteral("Waiting")));

    QTimer noiseTimer;
    if (noise) {
        noiseTimer.callOnTimeout([&pty] { pty.write("\xC3\xBE\x7Fz"); });
        noiseTimer.start(50);
    } else {
        QCOMPARE(pty.write("\x02"
                           "0001\r\n0002\r\n"),
                 qint64(13));
    }
    QVERIFY(finished());
    noiseTimer.stop();

    QCOMPARE(m_process->exitCode(), 7);
    QCOMPARE(outputLines(m_standardError).constLast(),
             QStringLiteral("The upload did not end within 2 seconds: nothing was written."));
    QVERIFY(!QFile::exists(out));
}

// An upload that never ends, bigger than any list a terminal holds, ends as a failed
// upload rather than taking all the memory there is.
void tst_CommandFailures::uploadLargerThanAnyListFails()
{
    PtyPair pty(*m_settings, portNumber);
    const QString out = m_files->filePath(QStringLiteral("out.txt"));
    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QString::number(portNumber)});
    QVERIFY(waitForStandardError(QStringLiteral("Waiting")));

    QCOMPARE(pty.write("\x02"), qint64(1));
    const QByteArray block = QByteArray("0001\r\n").repeated(64 * 1024 / 6);
    // The upload passes the limit by a block at most; what follows is the rest of an
    // endless upload, which the program, having ended, no longer reads. Written
    // without blocking, so that the test sees the program end.
    qint64 sent = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (;;) {
                if (m_process->state() != QProcess::Running ||
                    sent > ReceiveHandler::largestUpload + block.size())
                    return true;
                const qint64 n = pty.terminal().writeSome(block);
                if (n <= 0)
                    return false;
                sent += n;
            }
        },
        processTimeoutMs));
    QVERIFY(sent > ReceiveHandler::largestUpload);
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 5);
    QCOMPARE(outputLines(m_standardError).constLast(),
             QStringLiteral("The upload was stopped: it grew larger than 16 MB, far more than "
                            "any list a terminal holds. What came so far is kept."));
    QVERIFY(!QFile::exists(out));
}

// A pipe with no reader would block the open for ever, signals and all; and an upload
// received for an OUT that can never take it would be lost.
void tst_CommandFailures::targetThatIsNotAFileIsRefusedAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments"); // %T stands for the pipe
    QTest::addColumn<QString>("message");
    QTest::newRow("traffic log")
        << QStringList{"send", "%LIST%", "--port", QString::number(portNumber), "--log", "%T"}
        << "The traffic log \"%T\" could not be opened: it is not a regular file.";
    QTest::newRow("received list")
        << QStringList{"receive", "%T", "--port", QString::number(portNumber)}
        << "The list was not saved to \"%T\": it is not a regular file.";
}

void tst_CommandFailures::targetThatIsNotAFileIsRefusedAtOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QvtTerminal terminal;
    QVERIFY(terminal.mapToPort(portNumber));
    const QString list = writeFile(QStringLiteral("list.txt"), "1001\r\n");
    const QString pipe = m_files->filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    arguments.replaceInStrings(QStringLiteral("%LIST%"), list);
    arguments.replaceInStrings(QStringLiteral("%T"), pipe);

    start(arguments);
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 8);
    QCOMPARE(outputLines(m_standardError),
             QStringList{message.replace(QStringLiteral("%T"), pipe)});
    QCOMPARE(terminal.programWrites(), QList<QByteArray>());
}

// A log on a full disk: the list still goes out whole, the failure is said once, and
// the status says that the log the user asked for is not there.
void tst_CommandFailures::logThatCannotBeWrittenFailsAfterTheTransfer()
{
    QvtTerminal terminal;
    QVERIFY(terminal.mapToPort(portNumber));
    QByteArray records;
    for (int i = 1; i <= 40; ++i)
        records += QByteArray::number(1000 + i) + "\r\n";
    const QString list = writeFile(QStringLiteral("list.txt"), records);
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));

    // The file size limit makes the log's writes fail as a full disk does.
    m_process->setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 200;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    // Quiet: the messages held back come out together once the command has failed.
    start({QStringLiteral("send"), list, QStringLiteral("--port"), QString::number(portNumber),
           QStringLiteral("--log"), log, QStringLiteral("--quiet")});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 8);
    QCOMPARE(terminal.records().size(), 40);
    QCOMPARE(terminal.programWrites().constLast(), QByteArray(1, '\0'));
    // The log fails at a write or at the flush after the last one: either side of the
    // outcome.
    QStringList said = outputLines(m_standardError);
    said.sort();
    QCOMPARE(said, QStringList({successful, QStringLiteral("The traffic log \"%1\" could not "
                                                           "be written: File too large.")
                                                .arg(log)}));
}

// A settings file that exists and cannot be read is not an empty map: port 1 would
// then be /dev/ttyS0, which may be another terminal, and a write would throw away what
// the user put in the file.
void tst_CommandFailures::unreadableSettingsAreNeverTakenAsEmpty_data()
{
    // What stands where the file should be: a broken file, a folder, or a pipe (which
    // would hold a reader for ever).
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    const QString broken = QStringLiteral("it is not a settings file the program can read");
    const QString notRegular = QStringLiteral("it is not a regular file");
    const QStringList send{QStringLiteral("send"), QStringLiteral("%LIST%"),
                           QStringLiteral("--port"), QStringLiteral("1")};
    const QStringList receive{QStringLiteral("receive"), QStringLiteral("%LIST%.out"),
                              QStringLiteral("--port"), QStringLiteral("1")};
    const QStringList map{QStringLiteral("ports"), QStringLiteral("map"), QStringLiteral("2"),
                          QStringLiteral("%PTY%")};
    const QStringList ports{QStringLiteral("ports")};
    QTest::newRow("send, broken file") << "broken file" << send << 4 << broken;
    QTest::newRow("ports map, broken file") << "broken file" << map << 8 << broken;
    QTest::newRow("ports, broken file") << "broken file" << ports << 8 << broken;
    QTest::newRow("send, a folder") << "folder" << send << 4 << QString();
    QTest::newRow("send, a pipe") << "pipe" << send << 4 << notRegular;
    QTest::newRow("receive, a pipe") << "pipe" << receive << 4 << notRegular;
    QTest::newRow("ports map, a pipe") << "pipe" << map << 8 << notRegular;
    QTest::newRow("ports, a pipe") << "pipe" << ports << 8 << notRegular;
}

void tst_CommandFailures::unreadableSettingsAreNeverTakenAsEmpty()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, reason);

    QvtTerminal terminal;
    QVERIFY(terminal.mapToPort(1));
    const QString settingsFile = m_settings->store()->fileName();
    const QByteArray broken = "[Ports\nCOM1=" + QFile::encodeName(terminal.slavePath()) + "\n";
    QVERIFY(QFile::remove(settingsFile));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(settingsFile));
        reason = QStringLiteral("file to open is a directory");
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(settingsFile).constData(), 0600), 0);
    } else {
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(broken), broken.size());
    }
    const QString list = writeFile(QStringLiteral("list.txt"), "1001\r\n");
    arguments.replaceInStrings(QStringLiteral("%LIST%"), list);
    arguments.replaceInStrings(QStringLiteral("%PTY%"), terminal.slavePath());

    start(arguments);
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), status);
    QCOMPARE(outputLines(m_standardError).constLast(),
             QStringLiteral("The settings file \"%1\" could not be read: %2.")
                 .arg(settingsFile, reason));
    QCOMPARE(terminal.programWrites(), QList<QByteArray>());
    if (kind == QLatin1String("pipe")) {
        struct stat still = {};
        QCOMPARE(::lstat(QFile::encodeName(settingsFile).constData(), &still), 0);
        QVERIFY(S_ISFIFO(still.st_mode));
    } else if (kind == QLatin1String("broken file")) {
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), broken);
    }
}

// The reader of the messages goes away (a pipe into head): the list still goes out
// whole, end marker included.
void tst_CommandFailures::aReaderThatGoesAwayNeverStopsASend()
{
    QvtTerminal terminal;
    QVERIFY(terminal.mapToPort(portNumber));
    QByteArray records;
    for (int i = 1; i <= 200; ++i)
        records += QByteArray::number(1000 + i) + "\r\n";
    const QString list = writeFile(QStringLiteral("list.txt"), records);
    const QString statusFile = m_files->filePath(QStringLiteral("status"));

    // head ends at once, before the progress line's first quarter.
    m_process->start(QStringLiteral("sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("(\"$0\" send \"$1\" --port %1; echo $? > \"$2\") 2>&1 | "
                                     "head -c 1 >/dev/null")
                          .arg(portNumber),
                      builtProgram(QVT_PROGRAM), list, statusFile});
    QVERIFY(finished());

    QFile status(statusFile);
    QVERIFY(status.open(QIODevice::ReadOnly));
    QCOMPARE(status.readAll().trimmed(), QByteArray("0"));
    QCOMPARE(terminal.records().size(), 200);
    QCOMPARE(terminal.programWrites().constLast(), QByteArray(1, '\0'));
}

void tst_CommandFailures::noDisplayIsSaid()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    m_process->setProcessEnvironment(environment);

    start({QStringLiteral("--log"), m_files->filePath(QStringLiteral("traffic.log"))});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 2);
    const QStringList said = outputLines(m_standardError);
    QVERIFY(!said.isEmpty());
    QCOMPARE(said.constFirst(),
             QStringLiteral("qvt-download-list: No display was found, so the window cannot "
                            "open. Without a display, use a command: send, receive, check, "
                            "ports or received."));
}

// A name in another character set than UTF-8 (Latin-1 here) is refused as a usage
// error before anything is opened, read or written; taken as text it would stand for
// another file. NAME stands for such a name, LIST for a good list.
void tst_CommandFailures::namesThatAreNotUtf8AreRefused_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QString>("refused"); // the argument as the message shows it
    const QByteArray port = QByteArray::number(portNumber);
    QTest::newRow("check LIST") << QList<QByteArray>{"check", "NAME"} << "NAME";
    QTest::newRow("send LIST") << QList<QByteArray>{"send", "NAME", "--port", port} << "NAME";
    QTest::newRow("receive OUT") << QList<QByteArray>{"receive", "NAME",   "--port",
                                                      port,      "--wait", "1"}
                                 << "NAME";
    QTest::newRow("send --log") << QList<QByteArray>{"send", "LIST",  "--port",
                                                     port,   "--log", "NAME.log"}
                                << "NAME.log";
    QTest::newRow("the window's --log") << QList<QByteArray>{"--log=NAME.log"} << "--log=NAME.log";
}

void tst_CommandFailures::namesThatAreNotUtf8AreRefused()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QString, refused);
    QvtTerminal terminal;
    QVERIFY(terminal.mapToPort(portNumber));
    const QString list = writeFile(QStringLiteral("list.txt"), "0001\r\n");
    QVERIFY(!list.isEmpty());
    // Yesterday's list, under a name written by a Latin-1 system.
    const QByteArray folder = QFile::encodeName(m_files->path());
    const QByteArray name = folder + "/liste_j\xFCli";
    const QByteArray yesterday("0009\r\n");
    // The scratch folder cannot remove what it cannot name.
    const auto removeName = qScopeGuard([&name] { ::unlink(name.constData()); });
    {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, yesterday.constData(), size_t(yesterday.size())),
                 ssize_t(yesterday.size()));
        ::close(fd);
    }
    for (QByteArray &argument : arguments)
        argument.replace("NAME", name).replace("LIST", QFile::encodeName(list));

    startWithBytes(*m_process, builtProgram(QVT_PROGRAM), arguments);
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 2);
    // Qt's own warnings aside (the window's start may have some).
    const QStringList said =
        outputLines(m_standardError).filter(QRegularExpression(QStringLiteral("^(qvt|Usage|Try)")));
    QVERIFY(said.size() >= 2);
    QCOMPARE(said.constFirst(),
             QStringLiteral("qvt-download-list: The name \"%1\" is not valid UTF-8, so the "
                            "program cannot open or write exactly that file: rename it (convmv "
                            "converts such names) or give another name.")
                 .arg(refused.replace(QStringLiteral("NAME"),
                                      m_files->path() + QStringLiteral("/liste_j\\xFCli"))));
    QVERIFY(said.constLast().contains(QLatin1String("--help")));
    // Nothing written anywhere, under this name or any other, and nothing sent.
    QCOMPARE(contentsOf(name), yesterday);
    QCOMPARE(namesIn(folder), (QList<QByteArray>{"list.txt", "liste_j\xFCli"}));
    QCOMPARE(terminal.programWrites(), QList<QByteArray>());
}

// Two simulators on one port, the first ending first: the second's end must not bring
// back the first's pty, which is gone.
void tst_CommandFailures::simulatorsLeaveNoStaleMapping()
{
    const QString key = QStringLiteral("Ports/COM7");
    const auto mapped = [this, &key] { return m_settings->store()->value(key).toString(); };
    QProcess first;
    QProcess second;
    first.start(builtProgram(QVT_SIM_PROGRAM), {QStringLiteral("--port"), QStringLiteral("7")});
    QVERIFY(QTest::qWaitFor([&] { return !mapped().isEmpty(); }, processTimeoutMs));
    const QString firstPty = mapped();
    second.start(builtProgram(QVT_SIM_PROGRAM), {QStringLiteral("--port"), QStringLiteral("7")});
    QVERIFY(QTest::qWaitFor([&] { return mapped() != firstPty; }, processTimeoutMs));

    first.terminate();
    QVERIFY(first.waitForFinished(processTimeoutMs));
    // Pty numbers are reused at once: another program's pty under the first one's name
    // is not the first one's back. The test takes the number itself; on a busy machine
    // another program (another test) may take it first, and then the test waits until
    // that one has let it go.
    std::vector<std::unique_ptr<PseudoTerminal>> others;
    const auto takeFirstPtysNumber = [&] {
        others.clear();
        while (others.size() < 64 && (others.empty() || others.back()->slavePath() != firstPty))
            others.push_back(std::make_unique<PseudoTerminal>());
        return others.back()->slavePath() == firstPty;
    };
    QVERIFY(QTest::qWaitFor(takeFirstPtysNumber, processTimeoutMs));
    second.terminate();
    QVERIFY(second.waitForFinished(processTimeoutMs));

    QVERIFY(!m_settings->store()->contains(key));
}

QTEST_GUILESS_MAIN(tst_CommandFailures)
#include "tst_commandfailures.moc"
