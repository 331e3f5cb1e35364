// The command line's paths beyond send's main ones: each failing exit status of receive
// with its whole message and nothing left behind, a send whose end marker the line
// refused, receive ended by a signal, the progress line on a terminal and into a pipe,
// the traffic log, and which arguments open the window rather than run a command.

#include "BuiltProgram.h"
#include "LoggedTraffic.h"
#include "OutputLines.h"
#include "PortOpening.h"
#include "ProcessEnd.h"
#include "PseudoTerminal.h"
#include "QvtTerminal.h"
#include "TestSettings.h"

#include "cli/CommandLine.h"
#include "cli/ProgressLine.h"
#include "cli/TransferRunner.h"
#include "serial/SerialPort.h"
#include "transfer/TrafficLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int portNumber = 3;
// Generous: the sanitizer build on a loaded machine starts slowly.
constexpr int processTimeoutMs = 60000;

const QString lostConnection =
    QStringLiteral("The connection to port 3 (%1) was lost: the device was removed or stopped "
                   "answering. The port has been closed.");
const QList<QByteArray> uploadRecords{"0001", "0002", "12,34"};

// A drawn progress line: the bar, then acknowledged/total, then perhaps the rate.
QRegularExpression progressPattern(qint64 acknowledged, qint64 total)
{
    return QRegularExpression(
        QStringLiteral(R"(^\[[# ]{30}\] %1/%2 records(  \d+/s  \d+ s left)?$)")
            .arg(acknowledged)
            .arg(total));
}

// This process's standard error, caught in a file while the object lives.
class CapturedStderr
{
public:
    CapturedStderr()
    {
        if (!m_file.open())
            qFatal("cannot open a file for the standard error");
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(int(m_file.handle()), STDERR_FILENO);
    }
    ~CapturedStderr() { restore(); }
    CapturedStderr(const CapturedStderr &) = delete;
    CapturedStderr &operator=(const CapturedStderr &) = delete;

    QByteArray take()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

// Pulls the cable once the terminal holds the whole list and the program has read its
// last ACK, before the port hands that over: the end marker is not yet written.
class PullBeforeEndMarker : public QObject
{
public:
    PullBeforeEndMarker(QvtTerminal &terminal, qsizetype records)
        : m_terminal(terminal), m_records(records)
    {}

protected:
    // The port is found through the first activity on its line, a notifier of its own.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_port || event->type() != QEvent::SockAct)
            return false;
        for (QObject *owner = watched; owner; owner = owner->parent()) {
            if ((m_port = qobject_cast<SerialPort *>(owner))) {
                connect(m_port, &SerialPort::bytesRead, this, [this] {
                    if (m_terminal.isOpen() && m_terminal.records().size() == m_records)
                        m_terminal.pullCable();
                });
                break;
            }
        }
        return false;
    }

private:
    QvtTerminal &m_terminal;
    const qsizetype m_records;
    SerialPort *m_port = nullptr;
};

} // namespace

class tst_ExitStatuses : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void receiveFailures_data();
    void receiveFailures();
    void sendEndMarkerRefused();
    void receiveEndedBySignal_data();
    void receiveEndedBySignal();
    void progressRedrawnOnTerminal();
    void progressEndedBeforeMessage();
    void progressIntoPipe();
    void logAppendsAndNamesCodes();
    void logCodeNames_data();
    void logCodeNames();
    void windowOrCommand_data();
    void windowOrCommand();
    void windowOpensWithLogAndQtOptions();

private:
    void makeTerminal(const QvtTerminalConfig &config);
    void startProgram(const QStringList &arguments);
    bool finished();
    // Reads the standard error until it holds text; false if the program ended first.
    bool waitForError(QByteArray &errors, const QByteArray &text);
    QString waitingLine() const
    {
        return QStringLiteral("Waiting for the terminal to upload on port 3 (%1)...")
            .arg(m_terminal->slavePath());
    }

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QvtTerminal> m_terminal;
    std::unique_ptr<QProcess> m_process;
};

void tst_ExitStatuses::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_process = std::make_unique<QProcess>();
}

void tst_ExitStatuses::cleanup()
{
    stopIfRunning(*m_process);
    m_process.reset();
    m_terminal.reset();
    m_files.reset();
    m_settings.reset();
}

void tst_ExitStatuses::makeTerminal(const QvtTerminalConfig &config)
{
    m_terminal.reset();
    m_terminal = std::make_unique<QvtTerminal>(config);
    QVERIFY(m_terminal->mapToPort(portNumber));
}

void tst_ExitStatuses::startProgram(const QStringList &arguments)
{
    m_process->start(builtProgram(QVT_PROGRAM), arguments);
}

bool tst_ExitStatuses::finished()
{
    return endedNormally(*m_process, processTimeoutMs);
}

bool tst_ExitStatuses::waitForError(QByteArray &errors, const QByteArray &text)
{
    return waitForStandardError(*m_process, errors, text, processTimeoutMs);
}

// Every way receive fails, with the whole of what it says, and never a file at OUT.
void tst_ExitStatuses::receiveFailures_data()
{
    QTest::addColumn<QString>("upload"); // "none", "empty", "pulled", "whole"
    QTest::addColumn<QString>("out");    // under the test's folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("messages"); // after the waiting line; %1 OUT, %2 the pty

    QTest::newRow("empty upload") << "empty"
                                  << "received.txt" << 5
                                  << QStringList{"Please check list in the QVT terminal. It is "
                                                 "empty!"};
    QTest::newRow("cable pulled during the upload")
        << "pulled"
        << "received.txt" << 6 << QStringList{lostConnection.arg(QStringLiteral("%2"))};
    QTest::newRow("no upload within --wait")
        << "none"
        << "received.txt" << 7 << QStringList{"No upload came from the terminal within 1 second."};
    QTest::newRow("OUT in a folder that does not exist")
        << "whole"
        << "missing/received.txt" << 8
        << QStringList{"Upload is successful!",
                       "The list was not saved to \"%1\": No such file or directory."};
}

void tst_ExitStatuses::receiveFailures()
{
    QFETCH(const QString, upload);
    QFETCH(const QString, out);
    QFETCH(const int, status);
    QFETCH(QStringList, messages);

    makeTerminal({.holdAfterStx = true});
    if (upload != u"empty")
        m_terminal->setRecords(uploadRecords);
    const QString outPath = m_files->filePath(out);
    // The log says when the program has taken the upload's STX.
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    startProgram({QStringLiteral("receive"), outPath, QStringLiteral("--port"),
                  QString::number(portNumber), QStringLiteral("--wait"),
                  upload == u"none" ? QStringLiteral("1") : QStringLiteral("60"),
                  QStringLiteral("--log"), log});
    QByteArray errors;
    QVERIFY(waitForError(errors, "Waiting"));

    if (upload != u"none") {
        QVERIFY(m_terminal->startUpload());
        QVERIFY(waitForLogged(log, "<STX>", processTimeoutMs));
        if (upload == u"pulled")
            m_terminal->pullCable();
        else
            m_terminal->releaseUpload();
    }
    QVERIFY(finished());
    errors += m_process->readAllStandardError();

    QCOMPARE(m_process->exitCode(), status);
    for (QString &message : messages)
        message = message.replace(QLatin1String("%1"), outPath)
                      .replace(QLatin1String("%2"), m_terminal->slavePath());
    QCOMPARE(outputLines(errors), QStringList{waitingLine()} + messages);
    // Nothing at OUT, no folder made for it, nothing half-written beside it.
    QCOMPARE(QDir(m_files->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("traffic.log")});
}

// The line goes away between the last ACK and the end marker: the terminal never got
// the list's end, so the send fails as a lost connection, with that one message.
void tst_ExitStatuses::sendEndMarkerRefused()
{
    makeTerminal({.quietTimeoutMs = 0});
    const QString list = m_files->filePath(QStringLiteral("list.txt"));
    QFile file(list);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0001\r\n0002\r\n0003\r\n");
    file.close();
    PullBeforeEndMarker pull(*m_terminal, 3);
    QCoreApplication::instance()->installEventFilter(&pull);

    CommandLineRequest request;
    request.command = CommandLineRequest::Command::Send;
    request.file = list;
    request.portText = QString::number(portNumber);
    request.quiet = true;
    CapturedStderr errors;
    TransferRunner runner(request);
    QSignalSpy finished(&runner, &TransferRunner::finished);
    runner.start();
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    const int status = finished.constFirst().constFirst().toInt();
    const QByteArray said = errors.take();
    QCoreApplication::instance()->removeEventFilter(&pull);

    QVERIFY(!m_terminal->isOpen());
    QCOMPARE(m_terminal->programWrites(), (QList<QByteArray>{"0001", "0002", "0003"}));
    QCOMPARE(outputLines(said), QStringList{lostConnection.arg(m_terminal->slavePath())});
    QCOMPARE(status, 6);
}

// Receive without --wait ends on a signal: its status, nothing written, the port free.
void tst_ExitStatuses::receiveEndedBySignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void tst_ExitStatuses::receiveEndedBySignal()
{
    QFETCH(const int, signalNumber);
    makeTerminal({});
    const QString out = m_files->filePath(QStringLiteral("received.txt"));
    startProgram(
        {QStringLiteral("receive"), out, QStringLiteral("--port"), QString::number(portNumber)});
    QByteArray errors;
    QVERIFY(waitForError(errors, "Waiting"));

    QCOMPARE(::kill(pid_t(m_process->processId()), signalNumber), 0);
    QVERIFY(finished());
    errors += m_process->readAllStandardError();

    QCOMPARE(m_process->exitCode(), 128 + signalNumber);
    QCOMPARE(outputLines(errors), QStringList{waitingLine()});
    QVERIFY(!QFile::exists(out));
    // Released: the port opens again, exclusively, for the next user.
    SerialPort port;
    QVERIFY(port.setPortNumber(portNumber));
    QVERIFY(openAndWait(port));
    QVERIFY(port.isOpen());
}

// On a terminal the line is drawn over itself, and finish() ends it once.
void tst_ExitStatuses::progressRedrawnOnTerminal()
{
    CapturedStderr errors;
    {
        ProgressLine progress(4, true);
        progress.update(1);
        progress.update(1);
        progress.update(4);
        progress.finish();
        progress.finish();
    }
    const QByteArray said = errors.take();

    QVERIFY2(said.startsWith('\r') && said.endsWith("\033[K\n") && said.count('\n') == 1,
             said.constData());
    const QList<QByteArray> draws = said.chopped(1).sliced(1).split('\r');
    QCOMPARE(draws.size(), 2);
    for (qsizetype i = 0; i < draws.size(); ++i) {
        QVERIFY2(draws.at(i).endsWith("\033[K"), draws.at(i).constData());
        const QString line = QString::fromLatin1(draws.at(i).chopped(3));
        QVERIFY2(progressPattern(i == 0 ? 1 : 4, 4).match(line).hasMatch(), qPrintable(line));
    }
}

// The program's own progress on a terminal: the line is redrawn in place and ended
// before "Download Successful!" starts its own line.
void tst_ExitStatuses::progressEndedBeforeMessage()
{
    makeTerminal({});
    const QString list = m_files->filePath(QStringLiteral("list.txt"));
    QFile file(list);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0001\r\n0002\r\n0003\r\n");
    file.close();
    PseudoTerminal console;
    const QByteArray consolePath = console.slavePath().toLocal8Bit();
    m_process->setChildProcessModifier([consolePath] {
        const int fd = ::open(consolePath.constData(), O_RDWR | O_NOCTTY);
        if (fd >= 0)
            ::dup2(fd, STDERR_FILENO);
    });
    startProgram(
        {QStringLiteral("send"), list, QStringLiteral("--port"), QString::number(portNumber)});
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            said += console.readAvailable();
            return said.contains("Download Successful!\n");
        },
        processTimeoutMs));
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);

    QVERIFY2(said.startsWith('\r') && said.endsWith("\033[K\nDownload Successful!\n"),
             said.constData());
    const QList<QByteArray> draws = said.first(said.indexOf('\n')).sliced(1).split('\r');
    for (const QByteArray &draw : draws)
        QVERIFY2(draw.endsWith("\033[K"), draw.constData());
    QVERIFY2(
        progressPattern(3, 3).match(QString::fromLatin1(draws.constLast().chopped(3))).hasMatch(),
        draws.constLast().constData());
}

// Anywhere else, a plain line at each quarter and nothing to end.
void tst_ExitStatuses::progressIntoPipe()
{
    CapturedStderr errors;
    {
        ProgressLine progress(4, false);
        progress.update(0);
        for (const qint64 acknowledged : {1, 1, 2, 3, 4, 4})
            progress.update(acknowledged);
        progress.finish();
    }
    const QStringList said = outputLines(errors.take());

    QCOMPARE(said.size(), 4);
    for (qsizetype i = 0; i < said.size(); ++i)
        QVERIFY2(progressPattern(i + 1, 4).match(said.at(i)).hasMatch(), qPrintable(said.at(i)));
}

// A second run adds to the log a first run left, and an upload's codes are named.
void tst_ExitStatuses::logAppendsAndNamesCodes()
{
    makeTerminal({.holdAfterStx = true});
    m_terminal->setRecords({"0001"});
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    {
        QFile earlier(log);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier run\n");
    }
    startProgram({QStringLiteral("--log"), log, QStringLiteral("receive"),
                  m_files->filePath(QStringLiteral("received.txt")), QStringLiteral("--port"),
                  QString::number(portNumber), QStringLiteral("--wait"), QStringLiteral("60")});
    QByteArray errors;
    QVERIFY(waitForError(errors, "Waiting"));
    QVERIFY(m_terminal->startUpload());
    QVERIFY(waitForLogged(log, "<STX>", processTimeoutMs));
    m_terminal->releaseUpload();
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList logged = outputLines(file.readAll());
    QCOMPARE(logged.constFirst(), QStringLiteral("an earlier run"));
    const QRegularExpression line(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  QVT -> PC  (.*)$)"));
    QString received;
    for (const QString &text : logged.sliced(1)) {
        const QRegularExpressionMatch match = line.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        received += match.captured(1);
    }
    QCOMPARE(received, QStringLiteral("<STX>0001<CR><LF><SOH>"));
}

void tst_ExitStatuses::logCodeNames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("end marker") << QByteArray(1, '\0') << QByteArray("<NUL>");
    QTest::newRow("STX") << QByteArray("\x02") << QByteArray("<STX>");
    QTest::newRow("SOH") << QByteArray("\x01") << QByteArray("<SOH>");
    QTest::newRow("ENQ") << QByteArray("\x05") << QByteArray("<ENQ>");
    QTest::newRow("EOT") << QByteArray("\x04") << QByteArray("<EOT>");
    QTest::newRow("ACK") << QByteArray("\x06") << QByteArray("<ACK>");
    QTest::newRow("CR LF") << QByteArray("\r\n") << QByteArray("<CR><LF>");
    QTest::newRow("other control bytes") << QByteArray("\x1b\x7f") << QByteArray("<x1B><x7F>");
    QTest::newRow("high bytes") << QByteArray("\xff\x80") << QByteArray("<xFF><x80>");
    QTest::newRow("a record among codes") << QByteArray("\x02"
                                                        "12,34\r\n\x01")
                                          << QByteArray("<STX>12,34<CR><LF><SOH>");
}

void tst_ExitStatuses::logCodeNames()
{
    QFETCH(const QByteArray, bytes);
    QFETCH(const QByteArray, shown);
    QCOMPARE(TrafficLog::shownBytes(bytes), shown);
}

// A traffic log and Qt's own options belong to the window; anything else is a command,
// if only to be refused.
void tst_ExitStatuses::windowOrCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("command");

    QTest::newRow("nothing") << QStringList{} << false;
    QTest::newRow("--log FILE") << QStringList{"--log", "traffic.log"} << false;
    QTest::newRow("--log=FILE") << QStringList{"--log=traffic.log"} << false;
    QTest::newRow("-platform xcb") << QStringList{"-platform", "xcb"} << false;
    QTest::newRow("Qt's options and a log")
        << QStringList{"-platform", "xcb", "-style", "fusion", "-reverse", "--log", "send"}
        << false;
    QTest::newRow("send") << QStringList{"send", "list.txt"} << true;
    QTest::newRow("a log, then a command") << QStringList{"--log", "t.log", "check", "l"} << true;
    QTest::newRow("an unknown option") << QStringList{"--bogus"} << true;
}

void tst_ExitStatuses::windowOrCommand()
{
    QFETCH(const QStringList, arguments);
    QFETCH(const bool, command);
    QCOMPARE(
        CommandLine::wantsCommand(QStringList{QStringLiteral("qvt-download-list")} + arguments),
        command);
}

// The program itself: with a log and Qt's -platform it opens the window (the log is
// opened once the window stands) and runs until asked to end, which it does as closing
// the window would.
void tst_ExitStatuses::windowOpensWithLogAndQtOptions()
{
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    startProgram(
        {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--log"), log});
    QVERIFY(QTest::qWaitFor(
        [&] { return QFile::exists(log) || m_process->state() == QProcess::NotRunning; },
        processTimeoutMs));
    QVERIFY2(m_process->state() == QProcess::Running,
             m_process->readAllStandardError().constData());

    QCOMPARE(::kill(pid_t(m_process->processId()), SIGTERM), 0);
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_ExitStatuses)
#include "tst_exitstatuses.moc"
