// send and receive on many terminals at once, run as processes against simulators on
// real ptys (one behind a real ser2net): every terminal gets the list, a terminal that
// fails fails alone while the others finish, the uploads land in a file each, --wait
// ends a collection, and the summary, the exit status and the JSON report say so.

#include "BuiltProgram.h"
#include "LoggedTraffic.h"
#include "OutputLines.h"
#include "ProcessEnd.h"
#include "PseudoTerminal.h"
#include "PtyPair.h"
#include "QvtTerminal.h"
#include "Ser2Net.h"
#include "TestSettings.h"
#include "serial/TelnetCodec.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Generous: the sanitizer build on a loaded machine starts slowly.
constexpr int processTimeoutMs = 60000;

const QList<QByteArray> records{"0001", "0002", "12 34", "ABCDEFGHIJKLMNOP"};
const QString successful = QStringLiteral("Download Successful!");

// What a terminal that took the whole list was sent: each record, then the end marker.
QList<QByteArray> listWrites()
{
    return records + QList<QByteArray>{QByteArray(1, '\0')};
}

// A saved upload of these records, as a receive from one terminal writes it: the
// display's records, the upload's trailer cut off, and Save as List's CR LF.
QByteArray savedUpload(const QList<QByteArray> &uploaded)
{
    return uploaded.join("\r\n") + "\r\n";
}

// A serial device server of the test's own on the loopback, whose line brings a byte
// while its Telnet options settle and a few more just after: once the client has
// spoken, it sends the first, agrees to every option and confirms 19200,N,8,1, then
// sends the others at short intervals. Then the test answers for the terminal.
class SettlingServer : public QObject
{
public:
    // Gaps well within the settling, so that the line falls quiet only after the last.
    static constexpr int lateGapMs = 20;
    static constexpr int lateBytes = 8;

    explicit SettlingServer(const QByteArray &early)
    {
        using Telnet = TelnetCodec;
        QByteArray greeting = early;
        for (const quint8 option : {Telnet::binaryOption, Telnet::suppressGoAheadOption})
            greeting += command(
                {Telnet::iac, Telnet::doCommand, option, Telnet::iac, Telnet::will, option});
        greeting += command({Telnet::iac, Telnet::doCommand, Telnet::comPortOption});
        // Each setting's code plus 100, with the value in force: speed, size, parity,
        // stop bits, flow control.
        greeting += command({Telnet::iac, Telnet::sb, Telnet::comPortOption, 101, 0, 0, 0x4B, 0x00,
                             Telnet::iac, Telnet::se});
        for (const auto &[code, value] :
             {std::pair<quint8, quint8>{102, 8}, {103, 1}, {104, 1}, {105, 1}})
            greeting += command({Telnet::iac, Telnet::sb, Telnet::comPortOption, code, value,
                                 Telnet::iac, Telnet::se});
        connect(&m_server, &QTcpServer::newConnection, this, [this, greeting] {
            m_client = m_server.nextPendingConnection();
            connect(m_client, &QTcpSocket::readyRead, this, [this, greeting] {
                m_received += m_client->readAll();
                if (!std::exchange(m_greeted, true)) {
                    send(greeting);
                    m_late.start();
                }
            });
        });
        m_late.setInterval(lateGapMs);
        connect(&m_late, &QTimer::timeout, this, [this, early] {
            send(early);
            if (++m_lateSent == lateBytes)
                m_late.stop();
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString address() const
    {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_server.serverPort());
    }
    void send(const QByteArray &bytes)
    {
        m_client->write(bytes);
        m_client->flush();
    }
    // Waits until the client has sent text after what an earlier wait took.
    [[nodiscard]] bool waitFor(const QByteArray &text, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                const qsizetype at = m_received.indexOf(text, m_taken);
                if (at < 0)
                    return false;
                m_taken = at + text.size();
                return true;
            },
            timeoutMs);
    }

private:
    static QByteArray command(std::initializer_list<quint8> bytes)
    {
        QByteArray out;
        for (const quint8 byte : bytes)
            out.append(char(byte));
        return out;
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_received;
    qsizetype m_taken = 0;
    bool m_greeted = false;
    QTimer m_late;
    int m_lateSent = 0;
};

} // namespace

class tst_Fleet : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyTerminalGetsTheList_data();
    void everyTerminalGetsTheList();
    void aTerminalThatFailsFailsAlone_data();
    void aTerminalThatFailsFailsAlone();
    void failuresAtTheStartAndInSilence_data();
    void failuresAtTheStartAndInSilence();
    void uploadsLandInTheirFiles();
    void waitEndsTheCollection();
    void oneTerminalReportsInTheSameShape();
    void nothingGoesOutAfterASignal();
    void openFilesAreCountedBeforeAnyTerminal_data();
    void openFilesAreCountedBeforeAnyTerminal();
    void aComplaintOfNoTerminalsOwnIsSaidOnce();
    void aLongSummaryNamesTheFirstFailures();
    void oneProgressLineOnATerminal();
    void theProgressLineEndsAtItsEndAfterAFailure();
    void usageErrorsAreOneJsonDocument_data();
    void usageErrorsAreOneJsonDocument();
    void oneTerminalByTwoNamesIsAUsageError_data();
    void oneTerminalByTwoNamesIsAUsageError();
    void refusedBeforeAnyTerminal_data();
    void refusedBeforeAnyTerminal();
    void aSignalEndsEveryTerminal_data();
    void aSignalEndsEveryTerminal();
    void aLogThatLostLinesFailsTheRun();
    void aLostDeviceIsWaitedFor_data();
    void aLostDeviceIsWaitedFor();
    void whatALineBroughtFirstIsNoReply();

private:
    QvtTerminal &addTerminal(int portNumber, const QvtTerminalConfig &config = {});
    QString writeList();
    void start(const QStringList &arguments);
    // The program's standard error goes to console, a terminal as a user's is.
    void errorsTo(const PseudoTerminal &console);
    [[nodiscard]] bool finished();
    [[nodiscard]] bool waitForErrors(const QString &text);
    // What --json printed.
    QJsonObject report();
    // What a script reads on the standard output: one JSON document and its newline,
    // the run's status, and an entry a terminal in the order of --port, each with its
    // status and its seconds, which are 0 for a terminal never started and otherwise
    // more than 0 and within the test's own time around the process. Kept in m_entries.
    void checkReport(int status, const QStringList &ports, const QList<int> &statuses,
                     bool started);

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::vector<std::unique_ptr<QvtTerminal>> m_terminals;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_errors;
    QElapsedTimer m_clock;
    qint64 m_processMs = 0;
    QJsonArray m_entries;
};

void tst_Fleet::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_process = std::make_unique<QProcess>();
    m_errors.clear();
}

void tst_Fleet::cleanup()
{
    stopIfRunning(*m_process);
    m_process.reset();
    m_terminals.clear();
    m_files.reset();
    m_settings.reset();
}

QvtTerminal &tst_Fleet::addTerminal(int portNumber, const QvtTerminalConfig &config)
{
    m_terminals.push_back(std::make_unique<QvtTerminal>(config));
    QvtTerminal &terminal = *m_terminals.back();
    if (portNumber != 0 && !terminal.mapToPort(portNumber))
        qFatal("port %d could not be mapped", portNumber);
    return terminal;
}

QString tst_Fleet::writeList()
{
    QFile file(m_files->filePath(QStringLiteral("list.txt")));
    const QByteArray text = records.join("\r\n") + "\r\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return file.fileName();
}

void tst_Fleet::errorsTo(const PseudoTerminal &console)
{
    const QByteArray consolePath = console.slavePath().toLocal8Bit();
    m_process->setChildProcessModifier([consolePath] {
        const int fd = ::open(consolePath.constData(), O_RDWR | O_NOCTTY);
        if (fd >= 0)
            ::dup2(fd, STDERR_FILENO);
    });
}

void tst_Fleet::start(const QStringList &arguments)
{
    m_clock.start();
    m_process->start(builtProgram(QVT_PROGRAM), arguments);
}

bool tst_Fleet::finished()
{
    const bool ended = endedNormally(*m_process, processTimeoutMs);
    m_processMs = m_clock.elapsed();
    m_errors += m_process->readAllStandardError();
    return ended;
}

bool tst_Fleet::waitForErrors(const QString &text)
{
    return waitForStandardError(*m_process, m_errors, text.toLocal8Bit(), processTimeoutMs);
}

QJsonObject tst_Fleet::report()
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(m_process->readAllStandardOutput(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", qPrintable(error.errorString()));
    return document.object();
}

void tst_Fleet::checkReport(int status, const QStringList &ports, const QList<int> &statuses,
                            bool started)
{
    const QByteArray printed = m_process->readAllStandardOutput();
    QVERIFY2(printed.endsWith("}\n") && printed.count('\n') == 1, printed.constData());
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(printed, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(json.value(QLatin1String("status")).toInt(-1), status);
    m_entries = json.value(QLatin1String("terminals")).toArray();
    QCOMPARE(m_entries.size(), ports.size());
    const double processSeconds = double(m_processMs) / 1000.0;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const QJsonObject entry = m_entries.at(i).toObject();
        QCOMPARE(entry.value(QLatin1String("port")).toString(), ports.at(i));
        QCOMPARE(entry.value(QLatin1String("status")).toInt(-1), statuses.at(i));
        const double seconds = entry.value(QLatin1String("seconds")).toDouble(-1);
        const bool sound = started ? seconds > 0 && seconds < processSeconds : seconds == 0;
        QVERIFY2(sound, qPrintable(QStringLiteral("%1 seconds, %2 s around the process")
                                       .arg(seconds)
                                       .arg(processSeconds)));
    }
}

// However the ports are given, each terminal gets the whole list, and one traffic log
// names the port of every line.
void tst_Fleet::everyTerminalGetsTheList_data()
{
    QTest::addColumn<QStringList>("portArguments");
    QTest::addColumn<QList<int>>("ports");

    QTest::newRow("a comma list") << QStringList{"--port", "3,4"} << QList<int>{3, 4};
    QTest::newRow("a range and a number, --port twice")
        << QStringList{"--port", "3-5", "--port", "7"} << QList<int>{3, 4, 5, 7};
    QTest::newRow("a number before a range")
        << QStringList{"--port", "9,2-3"} << QList<int>{9, 2, 3};
    QTest::newRow("blanks around the ports")
        << QStringList{"--port", " 3 , 4 "} << QList<int>{3, 4};
}

void tst_Fleet::everyTerminalGetsTheList()
{
    QFETCH(QStringList, portArguments);
    QFETCH(QList<int>, ports);

    for (const int port : ports)
        addTerminal(port);
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    start(QStringList{QStringLiteral("send"), writeList(), QStringLiteral("--json"),
                      QStringLiteral("--log"), log} +
          portArguments);
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 0);
    const QStringList lines = messageLines(m_errors);
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray logged = logFile.readAll();
    QStringList portTexts;
    for (const int port : ports)
        portTexts += QString::number(port);
    checkReport(0, portTexts, QList<int>(ports.size(), 0), true);
    if (QTest::currentTestFailed())
        return;
    const QJsonArray &entries = m_entries;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const QvtTerminal &terminal = *m_terminals.at(size_t(i));
        QCOMPARE(terminal.programWrites(), listWrites());
        QCOMPARE(terminal.records(), records);
        const QString name = QStringLiteral("port %1").arg(ports.at(i));
        QVERIFY2(lines.contains(name + QStringLiteral(": ") + successful),
                 qPrintable(lines.join(u'\n')));
        QVERIFY2(logged.contains(name.toUtf8() + "  PC -> QVT  0001"), logged.constData());
        QVERIFY2(logged.contains(name.toUtf8() + "  QVT -> PC  <ACK>"), logged.constData());
        const QJsonObject entry = entries.at(i).toObject();
        QCOMPARE(entry.value(QLatin1String("port")).toString(), QString::number(ports.at(i)));
        QCOMPARE(entry.value(QLatin1String("device")).toString(), terminal.slavePath());
        QCOMPARE(entry.value(QLatin1String("status")).toInt(-1), 0);
        QCOMPARE(entry.value(QLatin1String("records")).toInt(-1), records.size());
        QCOMPARE(entry.value(QLatin1String("message")).toString(), successful);
    }
    QCOMPARE(lines.constLast(),
             QStringLiteral("%1 of %1 terminals took the list.").arg(ports.size()));
}

// The third terminal fails only once the other two have finished: they never waited
// for it, and it fails with the status it would have alone.
void tst_Fleet::aTerminalThatFailsFailsAlone_data()
{
    QTest::addColumn<QByteArray>("answer"); // to the first record; empty: the cable pulled
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("the terminal's time-out")
        << QByteArray("\x04") << 5 << "Download list failure, please try again!";
    QTest::newRow("memory full")
        << QByteArray("\x05") << 5
        << "There are 2048 reconds in the QVT unit, flash memory is full now!";
    QTest::newRow("a pulled cable")
        << QByteArray() << 6 << "Download list failure, please try again!";
}

void tst_Fleet::aTerminalThatFailsFailsAlone()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, message);

    addTerminal(3);
    addTerminal(4);
    PtyPair failing(*m_settings, 5);
    start({QStringLiteral("send"), writeList(), QStringLiteral("--port"), QStringLiteral("3-5"),
           QStringLiteral("--json")});
    QCOMPARE(failing.waitForBytes(4, processTimeoutMs), QByteArray("0001"));
    QVERIFY(waitForErrors(QStringLiteral("port 3: ") + successful));
    QVERIFY(waitForErrors(QStringLiteral("port 4: ") + successful));
    QVERIFY(m_process->state() != QProcess::NotRunning);
    if (answer.isEmpty())
        failing.closeMaster();
    else
        QCOMPARE(failing.write(answer), answer.size());
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 9);
    QCOMPARE(m_terminals.at(0)->records(), records);
    QCOMPARE(m_terminals.at(1)->records(), records);
    checkReport(9, {QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}, {0, 0, status},
                true);
    if (QTest::currentTestFailed())
        return;
    const QJsonObject failed = m_entries.at(2).toObject();
    QCOMPARE(failed.value(QLatin1String("port")).toString(), QStringLiteral("5"));
    QCOMPARE(failed.value(QLatin1String("status")).toInt(-1), status);
    QCOMPARE(failed.value(QLatin1String("records")).toInt(-1), 0);
    QCOMPARE(failed.value(QLatin1String("message")).toString(), message);
    QCOMPARE(messageLines(m_errors).constLast(),
             QStringLiteral("2 of 3 terminals took the list; port 5: ") + message);
}

// A port that cannot be opened fails at once, a silent terminal at its reply time-out;
// the others take the list all the same. Quiet, only the failure and the summary show.
void tst_Fleet::failuresAtTheStartAndInSilence_data()
{
    QTest::addColumn<bool>("missingDevice"); // port 5: no device, or a silent pty
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString refused = QStringLiteral("Cannot open port 5 (/nonexistent/qvt-fleet-port)");
    const QString silent =
        QStringLiteral("The terminal did not reply within 1 second (--reply-timeout)");
    QTest::newRow("a port that cannot be opened") << true << false << 4 << refused;
    QTest::newRow("a port that cannot be opened, quiet") << true << true << 4 << refused;
    QTest::newRow("a silent terminal") << false << false << 5 << silent;
}

void tst_Fleet::failuresAtTheStartAndInSilence()
{
    QFETCH(bool, missingDevice);
    QFETCH(bool, quiet);
    QFETCH(int, status);
    QFETCH(QString, message);

    addTerminal(3);
    addTerminal(4);
    std::optional<PtyPair> silentPty;
    if (missingDevice)
        m_settings->mapPort(5, QStringLiteral("/nonexistent/qvt-fleet-port"));
    else
        silentPty.emplace(*m_settings, 5);
    QStringList arguments{QStringLiteral("send"),   writeList(),
                          QStringLiteral("--port"), QStringLiteral("3,5,4"),
                          QStringLiteral("--json"), QStringLiteral("--reply-timeout"),
                          QStringLiteral("1")};
    if (quiet)
        arguments << QStringLiteral("--quiet");
    start(arguments);
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 9);
    QCOMPARE(m_terminals.at(0)->programWrites(), listWrites());
    QCOMPARE(m_terminals.at(1)->programWrites(), listWrites());
    const QJsonArray entries = report().value(QLatin1String("terminals")).toArray();
    QCOMPARE(entries.size(), 3);
    const QJsonObject failed = entries.at(1).toObject();
    QCOMPARE(failed.value(QLatin1String("port")).toString(), QStringLiteral("5"));
    QCOMPARE(failed.value(QLatin1String("status")).toInt(-1), status);
    QCOMPARE(entries.at(2).toObject().value(QLatin1String("port")).toString(), QStringLiteral("4"));
    QCOMPARE(entries.at(2).toObject().value(QLatin1String("status")).toInt(-1), 0);

    // A refusal runs over several lines: the whole text is looked at.
    const QString errors = QString::fromLocal8Bit(m_errors);
    QVERIFY2(errors.contains(QStringLiteral("port 5: ") + message), qPrintable(errors));
    QVERIFY2(errors.endsWith(QStringLiteral("2 of 3 terminals took the list; port 5: ") +
                             failed.value(QLatin1String("message")).toString() + u'\n'),
             qPrintable(errors));
    if (quiet) {
        QVERIFY2(errors.startsWith(QStringLiteral("port 5: ")), qPrintable(errors));
        QVERIFY2(!errors.contains(successful), qPrintable(errors));
    } else {
        QVERIFY2(errors.contains(QStringLiteral("port 4: ") + successful), qPrintable(errors));
    }
}

// Two terminals, one on a port number and one behind a serial device server, upload
// into a folder made for them: a file each, named by the port, as Save as List writes.
void tst_Fleet::uploadsLandInTheirFiles()
{
    const QList<QByteArray> first{"0001", "0002", "12 34"};
    const QList<QByteArray> second{"ABCDEFGHIJKLMNOP", "9"};
    QvtTerminal &numbered = addTerminal(3, {.holdAfterStx = true});
    numbered.setRecords(first);
    QvtTerminal &served = addTerminal(0, {.holdAfterStx = true});
    served.setRecords(second);
    Ser2Net server(served.slavePath(), Ser2Net::Protocol::Rfc2217);
    QVERIFY2(server.start(), qPrintable(server.failure()));

    const QString out = m_files->filePath(QStringLiteral("uploads"));
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    start({QStringLiteral("receive"), out, QStringLiteral("--port"),
           QStringLiteral("3,") + server.address(), QStringLiteral("--log"), log,
           QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("60")});
    QVERIFY(waitForErrors(QStringLiteral("port 3: Waiting")));
    QVERIFY(waitForErrors(server.address() + QStringLiteral(": Waiting")));
    // Each upload's records wait until the program has taken its STX alone.
    QVERIFY(numbered.startUpload());
    QVERIFY(served.startUpload());
    QVERIFY(waitForLogged(log, "port 3  QVT -> PC  <STX>", processTimeoutMs));
    QVERIFY(waitForLogged(log, server.address().toUtf8() + "  QVT -> PC  <STX>", processTimeoutMs));
    numbered.releaseUpload();
    served.releaseUpload();
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 0);
    const QString servedName = QStringLiteral("%1_%2.txt").arg(server.host()).arg(server.port());
    QCOMPARE(QDir(out).entryList(QDir::Files), (QStringList{servedName, QStringLiteral("3.txt")}));
    struct stat folder = {};
    QCOMPARE(::stat(QFile::encodeName(out).constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 0777, mode_t(0700));
    QFile firstFile(QDir(out).filePath(QStringLiteral("3.txt")));
    QVERIFY(firstFile.open(QIODevice::ReadOnly));
    QCOMPARE(firstFile.readAll(), savedUpload(first));
    QFile secondFile(QDir(out).filePath(servedName));
    QVERIFY(secondFile.open(QIODevice::ReadOnly));
    QCOMPARE(secondFile.readAll(), savedUpload(second));

    checkReport(0, {QStringLiteral("3"), server.address()}, {0, 0}, true);
    if (QTest::currentTestFailed())
        return;
    const QJsonArray &entries = m_entries;
    QCOMPARE(entries.at(0).toObject().value(QLatin1String("records")).toInt(-1), first.size());
    QCOMPARE(entries.at(1).toObject().value(QLatin1String("port")).toString(), server.address());
    QCOMPARE(entries.at(1).toObject().value(QLatin1String("device")).toString(), server.address());
    QCOMPARE(entries.at(1).toObject().value(QLatin1String("records")).toInt(-1), second.size());
    QCOMPARE(messageLines(m_errors).constLast(), QStringLiteral("2 of 2 terminals uploaded."));
}

// --wait bounds the whole collection: the terminal that uploaded has its file, the
// silent one none, and the run says which.
void tst_Fleet::waitEndsTheCollection()
{
    QvtTerminal &uploading = addTerminal(3, {.holdAfterStx = true});
    uploading.setRecords(records);
    addTerminal(4);
    const QString out = m_files->filePath(QStringLiteral("uploads"));
    QVERIFY(QDir().mkdir(out));
    const QByteArray earlier = savedUpload({"an", "earlier", "day"});
    QFile earlierUpload(QDir(out).filePath(QStringLiteral("4.txt")));
    QVERIFY(earlierUpload.open(QIODevice::WriteOnly));
    QCOMPARE(earlierUpload.write(earlier), earlier.size());
    earlierUpload.close();
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QStringLiteral("3,4"),
           QStringLiteral("--wait"), QStringLiteral("8"), QStringLiteral("--log"), log,
           QStringLiteral("--json")});
    QVERIFY(waitForErrors(QStringLiteral("port 3: Waiting")));
    QVERIFY(uploading.startUpload());
    QVERIFY(waitForLogged(log, "port 3  QVT -> PC  <STX>", processTimeoutMs));
    uploading.releaseUpload();
    // Once its upload is written, terminal 3's run is over: what its line does later
    // (a cable pulled while terminal 4 is still awaited) is no part of its report.
    const QString written = QDir(out).filePath(QStringLiteral("3.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(written).size() == savedUpload(records).size(),
                             processTimeoutMs);
    // The simulator is gone, its mapping too: the report names the device the run opened.
    uploading.pullCable();
    uploading.unmapPort();
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 9);
    // The earlier run's upload of the silent terminal was moved aside, not left as
    // this run's, and not lost.
    QCOMPARE(QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files),
             QStringList{QStringLiteral("3.txt")});
    const QStringList movedAside =
        QDir(out).entryList({QStringLiteral("4.txt.*")}, QDir::Files | QDir::System);
    QCOMPARE(movedAside.size(), 1);
    QFile earlierFile(QDir(out).filePath(movedAside.constFirst()));
    QVERIFY(earlierFile.open(QIODevice::ReadOnly));
    QCOMPARE(earlierFile.readAll(), earlier);
    const QString noUpload = QStringLiteral("No upload came from the terminal within 8 seconds.");
    checkReport(9, {QStringLiteral("3"), QStringLiteral("4")}, {0, 7}, true);
    if (QTest::currentTestFailed())
        return;
    const QJsonArray &entries = m_entries;
    QCOMPARE(entries.at(0).toObject().value(QLatin1String("device")).toString(),
             uploading.slavePath());
    QVERIFY2(!m_errors.contains("port 3: The connection"), m_errors.constData());
    QVERIFY(!entries.at(0)
                 .toObject()
                 .value(QLatin1String("message"))
                 .toString()
                 .startsWith(QStringLiteral("The connection")));
    QCOMPARE(entries.at(1).toObject().value(QLatin1String("status")).toInt(-1), 7);
    QCOMPARE(entries.at(1).toObject().value(QLatin1String("message")).toString(), noUpload);
    const QStringList lines = messageLines(m_errors);
    QVERIFY2(lines.contains(QStringLiteral("port 4: ") + noUpload), qPrintable(lines.join(u'\n')));
    QCOMPARE(lines.constLast(), QStringLiteral("1 of 2 terminals uploaded; port 4: ") + noUpload);
}

// A keep rule that makes no sense is every terminal's to meet, and said once a run.
void tst_Fleet::aComplaintOfNoTerminalsOwnIsSaidOnce()
{
    QvtTerminal &third = addTerminal(3, {.holdAfterStx = true});
    third.setRecords(records);
    QvtTerminal &fourth = addTerminal(4, {.holdAfterStx = true});
    fourth.setRecords(records);
    // As a user would type it, beside the port map the terminals' set-up wrote.
    QFile settings(m_settings->store()->fileName());
    QVERIFY(settings.open(QIODevice::Append));
    settings.write("\n[Received]\nKeep=abc\n");
    settings.close();
    const QString out = m_files->filePath(QStringLiteral("uploads"));
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QStringLiteral("3,4"),
           QStringLiteral("--log"), log, QStringLiteral("--wait"), QStringLiteral("60")});
    QVERIFY(waitForErrors(QStringLiteral("port 4: Waiting")));
    for (QvtTerminal *terminal : {&third, &fourth})
        QVERIFY(terminal->startUpload());
    QVERIFY(waitForLogged(log, "port 3  QVT -> PC  <STX>", processTimeoutMs));
    QVERIFY(waitForLogged(log, "port 4  QVT -> PC  <STX>", processTimeoutMs));
    third.releaseUpload();
    fourth.releaseUpload();
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(messageLines(m_errors).filter(QStringLiteral("Keep=")).size(), 1);
    QCOMPARE(messageLines(m_errors).constLast(), QStringLiteral("2 of 2 terminals uploaded."));
}

// From the moment a signal arrives no terminal gets another byte, though the event loop
// may still have many terminals' replies to handle before it gets round to the signal.
// strace shows the order: the signal's arrival, then every write of the program.
void tst_Fleet::nothingGoesOutAfterASignal()
{
    constexpr int terminals = 8;
    QByteArray text;
    for (int i = 0; i < 1500; ++i)
        text += QStringLiteral("R%1\r\n").arg(i, 4, 10, QLatin1Char('0')).toLatin1();
    QFile list(m_files->filePath(QStringLiteral("long.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    QCOMPARE(list.write(text), text.size());
    list.close();
    for (int port = 3; port < 3 + terminals; ++port)
        addTerminal(port);
    const QString trace = m_files->filePath(QStringLiteral("trace.txt"));
    // LeakSanitizer cannot run under ptrace; in a sanitizer build it would end the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    m_process->setProcessEnvironment(environment);
    m_process->start(QStringLiteral("strace"),
                     {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                      QStringLiteral("trace=write"), QStringLiteral("-e"),
                      QStringLiteral("signal=SIGINT"), QStringLiteral("-o"), trace,
                      builtProgram(QVT_PROGRAM), QStringLiteral("send"), list.fileName(),
                      QStringLiteral("--port"), QStringLiteral("3-%1").arg(2 + terminals),
                      QStringLiteral("--quiet")});
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(m_terminals.begin(), m_terminals.end(), [](const auto &terminal) {
                return terminal->programWrites().size() >= 50;
            });
        },
        processTimeoutMs));
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(m_process->processId()));
    QVERIFY(children.open(QIODevice::ReadOnly));
    const pid_t program = pid_t(children.readAll().trimmed().toInt());
    QVERIFY(program > 0);
    QCOMPARE(::kill(program, SIGINT), 0);
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 130);

    QFile traced(trace);
    QVERIFY(traced.open(QIODevice::ReadOnly));
    const QByteArray calls = traced.readAll();
    const qsizetype arrived = calls.indexOf("--- SIGINT");
    QVERIFY2(arrived >= 0, calls.right(2000).constData());
    const QRegularExpression record(QStringLiteral(R"re(write\(\d+, "(R\d{4}|\\0)")re"));
    const QRegularExpressionMatch after = record.match(QString::fromLatin1(calls.mid(arrived)));
    QVERIFY2(!after.hasMatch(), qPrintable(after.captured(0)));
    QVERIFY(record.match(QString::fromLatin1(calls.left(arrived))).hasMatch());
}

// A run that would run out of open files half-way raises its own limit as far as the
// system lets it, or is refused before any terminal, saying what to do: never a
// terminal after terminal failing as a port "in use".
void tst_Fleet::openFilesAreCountedBeforeAnyTerminal_data()
{
    QTest::addColumn<int>("hardLimit"); // the soft limit is always too low for 16
    QTest::addColumn<int>("status");

    QTest::newRow("the limit may be raised") << 4096 << 0;
    QTest::newRow("the limit may not be raised") << 40 << 4;
}

void tst_Fleet::openFilesAreCountedBeforeAnyTerminal()
{
    QFETCH(int, hardLimit);
    QFETCH(int, status);

    constexpr int terminals = 16;
    for (int port = 3; port < 3 + terminals; ++port)
        addTerminal(port);
    m_process->setChildProcessModifier([hardLimit] {
        const rlimit limit{40, rlim_t(hardLimit)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    start({QStringLiteral("send"), writeList(), QStringLiteral("--port"),
           QStringLiteral("3-%1").arg(2 + terminals), QStringLiteral("--quiet")});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), status);
    for (const auto &terminal : m_terminals)
        QCOMPARE(terminal->programWrites(), status == 0 ? listWrites() : QList<QByteArray>());
    if (status != 0) {
        const QRegularExpression said(
            QStringLiteral(R"(^16 terminals need about \d+ open files, and this program may have )"
                           R"(only 40: raise the limit \(ulimit -n \d+\) or give fewer terminals )"
                           R"(at once. No terminal was touched.$)"));
        QVERIFY2(said.match(messageLines(m_errors).join(u'\n')).hasMatch(), m_errors.constData());
    }
}

// Every failure has its own line; the summary that ends a run on many terminals names
// the first few and counts the rest.
void tst_Fleet::aLongSummaryNamesTheFirstFailures()
{
    for (int port = 3; port <= 14; ++port)
        m_settings->mapPort(port, QStringLiteral("/nonexistent/qvt-fleet-%1").arg(port));
    start({QStringLiteral("send"), writeList(), QStringLiteral("--port"), QStringLiteral("3-14")});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 9);
    // A refusal runs over several lines: the summary is the text from its start.
    const QString errors = QString::fromLocal8Bit(m_errors);
    const qsizetype start = errors.indexOf(QStringLiteral("0 of 12 terminals took the list; "));
    QVERIFY2(start >= 0, qPrintable(errors));
    const QString summary = errors.mid(start).trimmed();
    QVERIFY2(summary.startsWith(QStringLiteral("0 of 12 terminals took the list; port 3: ")),
             qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("; port 12: ")), qPrintable(summary));
    QVERIFY2(!summary.contains(QStringLiteral("port 13: ")), qPrintable(summary));
    QVERIFY2(summary.endsWith(QStringLiteral("; and 2 more")), qPrintable(summary));
    for (int port = 3; port <= 14; ++port)
        QVERIFY(m_errors.contains(QStringLiteral("port %1: Cannot open").arg(port).toUtf8()));
}

// One port runs as it always did, its messages unchanged; --json gives the same
// document with one entry.
void tst_Fleet::oneTerminalReportsInTheSameShape()
{
    const QvtTerminal &terminal = addTerminal(3);
    start({QStringLiteral("send"), writeList(), QStringLiteral("--port"), QStringLiteral("3"),
           QStringLiteral("--json")});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(terminal.programWrites(), listWrites());
    QCOMPARE(messageLines(m_errors), QStringList{successful});
    checkReport(0, {QStringLiteral("3")}, {0}, true);
    if (QTest::currentTestFailed())
        return;
    const QJsonObject entry = m_entries.at(0).toObject();
    QCOMPARE(entry.value(QLatin1String("port")).toString(), QStringLiteral("3"));
    QCOMPARE(entry.value(QLatin1String("device")).toString(), terminal.slavePath());
    QCOMPARE(entry.value(QLatin1String("status")).toInt(-1), 0);
    QCOMPARE(entry.value(QLatin1String("records")).toInt(-1), records.size());
    QCOMPARE(entry.value(QLatin1String("message")).toString(), successful);
}

// On a terminal, one line counts the records of every terminal together, redrawn in
// place; each terminal's message starts a line of its own, never after the bar. The
// terminals are paced at 300 baud, so that the line is drawn while the lists go out.
void tst_Fleet::oneProgressLineOnATerminal()
{
    addTerminal(3, {.baud = 300});
    addTerminal(4, {.baud = 300});
    PseudoTerminal console;
    errorsTo(console);
    start({QStringLiteral("send"), writeList(), QStringLiteral("--port"), QStringLiteral("3,4")});
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            said += console.readAvailable();
            return said.contains("2 of 2 terminals took the list.\n");
        },
        processTimeoutMs));
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);

    const QRegularExpression draw(
        QStringLiteral(R"(^\[[# ]{30}\] [0-8]/8 records(  \d+/s  \d+ s left)?$)"));
    qsizetype draws = 0;
    for (const QByteArray &line : said.split('\n')) {
        const QList<QByteArray> pieces = line.split('\r');
        // A message is a line of its own: at most the bar's draws come before it.
        for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
            QVERIFY2(pieces.at(i).isEmpty() || pieces.at(i).endsWith("\033[K"), line.constData());
            if (!pieces.at(i).isEmpty()) {
                QVERIFY2(draw.match(QString::fromLatin1(pieces.at(i).chopped(3))).hasMatch(),
                         pieces.at(i).constData());
                ++draws;
            }
        }
        const QByteArray &last = pieces.constLast();
        if (last.endsWith("\033[K")) {
            QVERIFY2(draw.match(QString::fromLatin1(last.chopped(3))).hasMatch(), last.constData());
            ++draws;
        }
    }
    QVERIFY2(draws > 0, said.constData());
    QVERIFY2(said.contains("\nport 3: Download Successful!\n") ||
                 said.startsWith("port 3: Download Successful!\n"),
             said.constData());
    QVERIFY2(said.contains("\nport 4: Download Successful!\n") ||
                 said.startsWith("port 4: Download Successful!\n"),
             said.constData());
}

// A script that asked for --json reads one document, whatever went wrong: a usage error
// too, with its status and the message the standard error begins with.
void tst_Fleet::usageErrorsAreOneJsonDocument_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("an empty item in a port list")
        << QStringList{"send", "list.txt", "--port", "11,,12", "--json"};
    QTest::newRow("an unknown option") << QStringList{"--bogus", "--json", "send", "list.txt"};
    QTest::newRow("receive into no name") << QStringList{"receive", "", "--json"};
}

void tst_Fleet::usageErrorsAreOneJsonDocument()
{
    QFETCH(QStringList, arguments);

    start(arguments);
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 2);
    const QByteArray printed = m_process->readAllStandardOutput();
    QVERIFY2(printed.endsWith("}\n") && printed.count('\n') == 1, printed.constData());
    const QJsonObject json = QJsonDocument::fromJson(printed).object();
    QCOMPARE(json.value(QLatin1String("status")).toInt(-1), 2);
    const QString firstLine = QString::fromLocal8Bit(m_errors).section(u'\n', 0, 0);
    QCOMPARE(QStringLiteral("qvt-download-list: ") +
                 json.value(QLatin1String("message")).toString(),
             firstLine);
}

// The same terminal by two names would take the list once and then refuse its second
// run as a port in use: it is the usage error that the same number twice is, said
// before anything is opened.
void tst_Fleet::oneTerminalByTwoNamesIsAUsageError_data()
{
    QTest::addColumn<QString>("mappedTo"); // ports 3 and 4 stand for it; empty: a pty
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("message"); // %1: the pty

    QTest::newRow("two numbers, one device")
        << QString() << "3,4"
        << "Port 3 and port 4 are the same terminal (%1): give it once.";
    QTest::newRow("a number and the address it stands for")
        << "tcp://127.0.0.1:4001"
        << "3,tcp://127.0.0.1:4001"
        << "Port 3 and tcp://127.0.0.1:4001 are the same terminal (127.0.0.1:4001): give it "
           "once.";
    QTest::newRow("a name and its address")
        << "tcp://127.0.0.2:4001"
        << "tcp://localhost:4001,tcp://127.0.0.1:4001"
        << "tcp://localhost:4001 and tcp://127.0.0.1:4001 are the same terminal "
           "(127.0.0.1:4001): give it once.";
    QTest::newRow("two forms of one IPv6 address")
        << "tcp://127.0.0.2:4001"
        << "rfc2217://[::1]:4001,tcp://[0:0:0:0:0:0:0:1]:4001"
        << "rfc2217://[::1]:4001 and tcp://[0:0:0:0:0:0:0:1]:4001 are the same terminal "
           "([::1]:4001): give it once.";
}

void tst_Fleet::oneTerminalByTwoNamesIsAUsageError()
{
    QFETCH(QString, mappedTo);
    QFETCH(QString, ports);
    QFETCH(QString, message);

    const QvtTerminal &terminal = addTerminal(0);
    const QString device = mappedTo.isEmpty() ? terminal.slavePath() : mappedTo;
    m_settings->mapPort(3, device);
    m_settings->mapPort(4, device);
    start({QStringLiteral("send"), writeList(), QStringLiteral("--port"), ports,
           QStringLiteral("--json")});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 2);
    QVERIFY(terminal.programWrites().isEmpty());
    const QString said = message.contains(QLatin1String("%1")) ? message.arg(device) : message;
    QCOMPARE(QString::fromLocal8Bit(m_errors).section(u'\n', 0, 0),
             QStringLiteral("qvt-download-list: ") + said);
    const QJsonObject json = report();
    QCOMPARE(json.value(QLatin1String("status")).toInt(-1), 2);
    QCOMPARE(json.value(QLatin1String("message")).toString(), said);
}

// A run refused before any terminal is touched: nothing goes to any of them, the
// refusal is said even when quiet, and every terminal's entry shares the run's status.
void tst_Fleet::refusedBeforeAnyTerminal_data()
{
    QTest::addColumn<QString>("refused"); // what stands in the way
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // %1: the path refused, %2: a link's target

    const QString empty = QStringLiteral("The list file \"%1\" holds no records (--allow-empty "
                                         "sends it all the same, which empties the terminal).");
    const QString notAFolder = QStringLiteral("\"%1\" is not a folder: receive from many "
                                              "terminals writes each upload into the folder OUT.");
    const QString dangling =
        QStringLiteral("\"%1\" is a link to \"%2\", which does not exist: receive from many "
                       "terminals writes each upload into the folder OUT.");
    const QString logFolder =
        QStringLiteral("The traffic log \"%1\" could not be opened: it is a folder, not a file.");
    QTest::newRow("an empty list") << "empty list" << false << 3 << empty;
    QTest::newRow("an empty list, quiet") << "empty list" << true << 3 << empty;
    QTest::newRow("OUT a file") << "file as OUT" << false << 8 << notAFolder;
    QTest::newRow("OUT a file, quiet") << "file as OUT" << true << 8 << notAFolder;
    QTest::newRow("OUT a link to nothing") << "dangling OUT" << false << 8 << dangling;
    QTest::newRow("a log that is a folder, quiet") << "log folder" << true << 8 << logFolder;
}

void tst_Fleet::refusedBeforeAnyTerminal()
{
    QFETCH(QString, refused);
    QFETCH(bool, quiet);
    QFETCH(int, status);
    QFETCH(QString, message);

    const QvtTerminal &first = addTerminal(3);
    const QvtTerminal &second = addTerminal(4);
    const QString path = m_files->filePath(QStringLiteral("refused"));
    const QString gone = m_files->filePath(QStringLiteral("gone"));
    QStringList arguments;
    if (refused == QLatin1String("empty list") || refused == QLatin1String("file as OUT")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (refused == QLatin1String("dangling OUT"))
        QVERIFY(QFile::link(gone, path));
    if (refused == QLatin1String("log folder"))
        QVERIFY(QDir().mkdir(path));
    if (refused == QLatin1String("empty list"))
        arguments << QStringLiteral("send") << path;
    else if (refused == QLatin1String("log folder"))
        arguments << QStringLiteral("send") << writeList() << QStringLiteral("--log") << path;
    else
        arguments << QStringLiteral("receive") << path;
    arguments << QStringLiteral("--port") << QStringLiteral("3-4") << QStringLiteral("--json");
    if (quiet)
        arguments << QStringLiteral("--quiet");
    start(arguments);
    QVERIFY(finished());

    message.replace(QStringLiteral("%1"), path).replace(QStringLiteral("%2"), gone);
    QCOMPARE(m_process->exitCode(), status);
    QCOMPARE(outputLines(m_errors), QStringList{message});
    checkReport(status, {QStringLiteral("3"), QStringLiteral("4")}, {status, status}, false);
    if (QTest::currentTestFailed())
        return;
    for (const QJsonValue &entry : std::as_const(m_entries)) {
        QCOMPARE(entry.toObject().value(QLatin1String("records")).toInt(-1), 0);
        QCOMPARE(entry.toObject().value(QLatin1String("message")).toString(), message);
    }
    QCOMPARE(first.programWrites(), QList<QByteArray>());
    QCOMPARE(second.programWrites(), QList<QByteArray>());
}

// A signal ends every terminal at once, without a word: each has the signal's status,
// and nothing half-received is left as an upload.
void tst_Fleet::aSignalEndsEveryTerminal_data()
{
    QTest::addColumn<bool>("send");
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("send, Ctrl-C") << true << int(SIGINT);
    QTest::newRow("receive, SIGTERM") << false << int(SIGTERM);
}

void tst_Fleet::aSignalEndsEveryTerminal()
{
    QFETCH(bool, send);
    QFETCH(int, signalNumber);

    // Send: two terminals that never answer the first record; receive: two that never
    // upload.
    PtyPair first(*m_settings, 3);
    PtyPair second(*m_settings, 4);
    const QString out = m_files->filePath(QStringLiteral("uploads"));
    QStringList expectedLines;
    if (send) {
        start({QStringLiteral("send"), writeList(), QStringLiteral("--port"), QStringLiteral("3,4"),
               QStringLiteral("--json"), QStringLiteral("--reply-timeout"), QStringLiteral("600")});
        QCOMPARE(first.waitForBytes(4, processTimeoutMs), QByteArray("0001"));
        QCOMPARE(second.waitForBytes(4, processTimeoutMs), QByteArray("0001"));
    } else {
        start({QStringLiteral("receive"), out, QStringLiteral("--port"), QStringLiteral("3,4"),
               QStringLiteral("--json")});
        for (const PtyPair *pty : {&first, &second}) {
            const int port = pty == &first ? 3 : 4;
            expectedLines += QStringLiteral("port %1: Waiting for the terminal to upload on port "
                                            "%1 (%2)...")
                                 .arg(port)
                                 .arg(pty->slavePath());
            QVERIFY(waitForErrors(expectedLines.constLast()));
        }
    }
    QCOMPARE(::kill(pid_t(m_process->processId()), signalNumber), 0);
    QVERIFY(finished());

    const int status = 128 + signalNumber;
    QCOMPARE(m_process->exitCode(), status);
    checkReport(status, {QStringLiteral("3"), QStringLiteral("4")}, {status, status}, true);
    QCOMPARE(outputLines(m_errors), expectedLines);
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
}

// A log the user asked for and did not get fails the run, once every terminal has
// taken the whole list: each terminal's entry says it succeeded, the run's status not.
void tst_Fleet::aLogThatLostLinesFailsTheRun()
{
    const QvtTerminal &first = addTerminal(3);
    const QvtTerminal &second = addTerminal(4);
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    // The file size limit makes the log's writes fail as a full disk does.
    m_process->setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 200;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    start({QStringLiteral("send"), writeList(), QStringLiteral("--port"), QStringLiteral("3,4"),
           QStringLiteral("--log"), log, QStringLiteral("--json")});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 8);
    checkReport(8, {QStringLiteral("3"), QStringLiteral("4")}, {0, 0}, true);
    QCOMPARE(first.records(), records);
    QCOMPARE(second.records(), records);
    // The log fails at a write or at the flush after the last one: either side of the
    // summary.
    const QStringList lines = messageLines(m_errors);
    QVERIFY2(lines.contains(
                 QStringLiteral("The traffic log \"%1\" could not be written: File too large.")
                     .arg(log)),
             qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.contains(QStringLiteral("2 of 2 terminals took the list.")),
             qPrintable(lines.join(u'\n')));
}

// A device lost while its terminal has not begun an upload is waited for, as one
// port alone waits: it may come back and upload, come back and not, or stay away.
// The other terminal uploads meanwhile.
void tst_Fleet::aLostDeviceIsWaitedFor_data()
{
    QTest::addColumn<bool>("comesBack");
    QTest::addColumn<bool>("uploads");
    QTest::addColumn<int>("waitSeconds");
    QTest::addColumn<int>("status");   // port 3's
    QTest::addColumn<QString>("said"); // port 3's last message; %1: its device

    QTest::newRow("comes back and uploads")
        << true << true << 60 << 0 << QStringLiteral("Upload is successful!");
    // The wait must outlast the pull and the other upload on a loaded machine.
    QTest::newRow("comes back, no upload")
        << true << false << 15 << 7
        << QStringLiteral("No upload came from the terminal within 15 seconds.");
    QTest::newRow("stays away")
        << false << false << 15 << 6
        << QStringLiteral("The device of port 3 (%1) did not come back within 15 seconds.");
}

void tst_Fleet::aLostDeviceIsWaitedFor()
{
    QFETCH(bool, comesBack);
    QFETCH(bool, uploads);
    QFETCH(int, waitSeconds);
    QFETCH(int, status);
    QFETCH(QString, said);

    const QString link = m_files->filePath(QStringLiteral("usb-adapter"));
    QvtTerminal pulled;
    QVERIFY(QFile::link(pulled.slavePath(), link));
    m_settings->mapPort(3, link);
    QvtTerminal &other = addTerminal(4, {.holdAfterStx = true});
    other.setRecords(records);
    const QString out = m_files->filePath(QStringLiteral("uploads"));
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QStringLiteral("3,4"),
           QStringLiteral("--wait"), QString::number(waitSeconds), QStringLiteral("--log"), log,
           QStringLiteral("--json")});
    QVERIFY(waitForErrors(QStringLiteral("port 3: Waiting for the terminal")));
    QVERIFY(waitForErrors(QStringLiteral("port 4: Waiting for the terminal")));
    pulled.pullCable();
    QVERIFY(waitForErrors(QStringLiteral("port 3: Waiting for the device to come back...")));
    QVERIFY(QFile::remove(link));

    QVERIFY(other.startUpload());
    QVERIFY(waitForLogged(log, "port 4  QVT -> PC  <STX>", processTimeoutMs));
    other.releaseUpload();
    std::optional<QvtTerminal> comeback;
    if (comesBack) {
        comeback.emplace(QvtTerminalConfig{.holdAfterStx = true});
        comeback->setRecords(records);
        QVERIFY(QFile::link(comeback->slavePath(), link));
        QVERIFY(waitForErrors(QStringLiteral("port 3: Port 3 (%1) is open again.").arg(link)));
    }
    if (uploads) {
        QVERIFY(comeback->startUpload());
        QVERIFY(waitForLogged(log, "port 3  QVT -> PC  <STX>", processTimeoutMs));
        comeback->releaseUpload();
    }
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), status == 0 ? 0 : 9);
    checkReport(status == 0 ? 0 : 9, {QStringLiteral("3"), QStringLiteral("4")}, {status, 0}, true);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_entries.at(0).toObject().value(QLatin1String("message")).toString(),
             said.replace(QStringLiteral("%1"), link));
    QCOMPARE(m_entries.at(1).toObject().value(QLatin1String("records")).toInt(-1), records.size());
    QStringList written{QStringLiteral("4.txt")};
    if (uploads)
        written.prepend(QStringLiteral("3.txt"));
    QCOMPARE(QDir(out).entryList(QDir::Files), written);
}

// A terminal behind a server whose line brings bytes while the options settle and
// just after (a time-out's EOT, left from before): they are no reply to this list, whose
// first record waits until the line is quiet, and which goes out whole, beside a
// terminal on a port number.
void tst_Fleet::whatALineBroughtFirstIsNoReply()
{
    const QvtTerminal &numbered = addTerminal(3);
    SettlingServer server(QByteArray(1, '\x04'));
    start({QStringLiteral("send"), writeList(), QStringLiteral("--port"),
           QStringLiteral("3,") + server.address(), QStringLiteral("--json")});
    for (const QByteArray &record : records) {
        QVERIFY(server.waitFor(record, processTimeoutMs));
        server.send(QByteArray(1, '\x06'));
    }
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 0);
    checkReport(0, {QStringLiteral("3"), server.address()}, {0, 0}, true);
    QCOMPARE(numbered.records(), records);
    QVERIFY2(messageLines(m_errors).contains(server.address() + QStringLiteral(": ") + successful),
             m_errors.constData());
}

// A terminal that fails leaves the progress line's total: the line still ends at its end,
// never at "8/12 records ... 0 s left".
void tst_Fleet::theProgressLineEndsAtItsEndAfterAFailure()
{
    addTerminal(3, {.baud = 300});
    addTerminal(4, {.baud = 300});
    m_settings->mapPort(5, QStringLiteral("/nonexistent/qvt-fleet-port"));
    PseudoTerminal console;
    errorsTo(console);
    start({QStringLiteral("send"), writeList(), QStringLiteral("--port"), QStringLiteral("3-5")});
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            said += console.readAvailable();
            return said.contains("2 of 3 terminals took the list");
        },
        processTimeoutMs));
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 9);

    const QRegularExpression draw(QStringLiteral(R"(\[[# ]{30}\] (\d+)/(\d+) records)"));
    QRegularExpressionMatchIterator draws = draw.globalMatch(QString::fromLatin1(said));
    QString last;
    while (draws.hasNext())
        last = draws.next().captured(0);
    QCOMPARE(last, QStringLiteral("[%1] 8/8 records").arg(QString(30, u'#')));
}

QTEST_GUILESS_MAIN(tst_Fleet)
#include "tst_fleet.moc"
