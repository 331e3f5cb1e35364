// qvt-download-list without its window, run as a process: send, receive and check
// against the terminal simulator on a real pty, the exit statuses a script branches
// on, the traffic log, the usage errors, and the end on a signal.

#include "BuiltProgram.h"
#include "LoggedTraffic.h"
#include "OutputLines.h"
#include "ProcessEnd.h"
#include "QvtTerminal.h"
#include "TestSettings.h"

#include "base/Version.h"
#include "cli/ProgressLine.h"
#include "serial/SerialDevices.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

// The simulator's pty is mapped to this port number in makeTerminal, so every test that talks to a
// terminal passes it as --port, and the expected messages name it as "port 3".
constexpr int portNumber = 3;
// init maps this port to a path that cannot exist, so any command given --port 5 fails when it
// opens the port. The "ports unmap" row of quietPrintsOnlyFailures removes the same mapping.
constexpr int missingPort = 5;
// Generous: the sanitizer build on a loaded machine starts slowly.
constexpr int processTimeoutMs = 60000;

// These outcome texts are compared whole against lines of the program's standard error. Their
// wording and spelling must match the program's output character for character.
const QString successful = QStringLiteral("Download Successful!");
const QString failure = QStringLiteral("Download list failure, please try again!");
const QString timedOut = QStringLiteral("Download timeout, please try again!");
const QString memoryFull =
    QStringLiteral("There are 2048 reconds in the QVT unit, flash memory is full now!");

} // namespace

// Each test starts the built program as a child QProcess and judges it only by its exit status,
// its standard output and error, the files it writes, and what the simulator received. QtTest
// calls init before each test function and each data row, and cleanup after it, so no two cases
// share settings, files, a terminal or a process.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Builds the fixtures in order: settings, then the temporary directory, then a simulator
    // mapped to portNumber with the default configuration, and last an idle QProcess.
    void init();
    // Tears the fixtures down in the reverse of init's order. The child is stopped before its
    // QProcess is destroyed, and before the terminal and temporary files it may still be using go
    // away.
    void cleanup();

    void sendDeliversTheList();
    void sendFailures_data();
    void sendFailures();
    void receiveWritesWhatSaveWould();
    void receiveWithoutUpload();
    void check_data();
    void check();
    void checkJson_data();
    void checkJson();
    void quietPrintsOnlyFailures_data();
    void quietPrintsOnlyFailures();
    void logNamesEveryByte();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion_data();
    void helpAndVersion();
    void usageFormsAreOneLineEach();
    void signalClosesThePort_data();
    void signalClosesThePort();
    void progressLine_data();
    void progressLine();

private:
    // Writes contents to list.txt in the temporary directory, replacing any earlier list, and
    // returns the path. It returns an empty string when the file cannot be opened or the write is
    // short, so a test holds only one list at a time.
    QString writeList(const QByteArray &contents);
    // Starts the program; the test's event loop keeps the simulator answering meanwhile.
    void start(const QStringList &arguments, const QString &program = builtProgram(QVT_PROGRAM));
    // Waits up to processTimeoutMs through endedNormally. Tests QVERIFY this before they read the
    // exit code or output, so a hung child fails the test instead of blocking it.
    bool finished();
    // Replaces the simulator with one built from config and maps it to portNumber. init uses the
    // default configuration; tests that need capacity, timing or upload changes call it again.
    void makeTerminal(const QvtTerminalConfig &config = {});

    // The fixtures are held by unique_ptr so that init and cleanup can build and destroy a fresh
    // set for every case.
    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QvtTerminal> m_terminal;
    std::unique_ptr<QProcess> m_process;
};

void tst_CommandLine::init()
{
    m_settings = std::make_unique<TestSettings>();
    // The mapped path points at nothing, so opening port 5 fails with "the device does not exist"
    // rather than finding some real device.
    m_settings->mapPort(missingPort, QStringLiteral("/nonexistent/qvt-missing-port"));
    m_files = std::make_unique<QTemporaryDir>();
    // If the directory cannot be made, QVERIFY returns from init and the test is reported as
    // failed.
    QVERIFY(m_files->isValid());
    makeTerminal();
    m_process = std::make_unique<QProcess>();
}

void tst_CommandLine::cleanup()
{
    // Cleanup runs after a failed QVERIFY as well, so a child left running by a failed test is
    // ended here.
    stopIfRunning(*m_process);
    m_process.reset();
    m_terminal.reset();
    m_files.reset();
    m_settings.reset();
}

void tst_CommandLine::makeTerminal(const QvtTerminalConfig &config)
{
    // The old simulator is destroyed before the new one is built, so two simulators never exist at
    // once while both want the same port number.
    m_terminal.reset();
    m_terminal = std::make_unique<QvtTerminal>(config);
    // A failed QVERIFY here only returns from this helper. The failure is still recorded, and the
    // calling test goes on with the new terminal.
    QVERIFY(m_terminal->mapToPort(portNumber));
}

QString tst_CommandLine::writeList(const QByteArray &contents)
{
    QFile file(m_files->filePath(QStringLiteral("list.txt")));
    // Any failure yields an empty path. sendFailures checks for it; the other callers pass it on
    // as the program's argument.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return file.fileName();
}

void tst_CommandLine::start(const QStringList &arguments, const QString &program)
{
    // QProcess::start returns before the program runs. Callers then wait with finished or
    // qWaitFor, and the event loop keeps the simulator answering during that wait.
    m_process->start(program, arguments);
}

bool tst_CommandLine::finished()
{
    return endedNormally(*m_process, processTimeoutMs);
}

void tst_CommandLine::sendDeliversTheList()
{
    // The list covers three cases: a plain record, two records on one line split at the comma, and
    // a quoted field that stays one record with its comma. That makes four records.
    const QString list = writeList("0001\r\n0002,0003\r\n\"12,34\"\r\n");
    start({QStringLiteral("send"), list, QStringLiteral("--port"), QString::number(portNumber)});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 0);
    // The terminal sees each record on its own, then a single NUL byte as the end marker.
    // records() holds the four stored records without that marker.
    QCOMPARE(m_terminal->programWrites(),
             (QList<QByteArray>{"0001", "0002", "0003", "12,34", QByteArray(1, '\0')}));
    QCOMPARE(m_terminal->records(), (QList<QByteArray>{"0001", "0002", "0003", "12,34"}));
    // Without a terminal on the standard error, progress comes as plain lines, the
    // last one the whole list, just before the outcome.
    const QStringList errors =
        QString::fromLocal8Bit(m_process->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    // At least one progress line must come before the outcome line.
    QVERIFY2(errors.size() >= 2, qPrintable(errors.join(u'\n')));
    QCOMPARE(errors.constLast(), successful);
    // The pattern matches a 30-cell bar of # and spaces and a count from 1 to 4 out of 4. The rate
    // and the time left are optional.
    const QRegularExpression progress(
        QStringLiteral(R"(^\[[# ]{30}\] [1-4]/4 records(  \d+/s  \d+ s left)?$)"));
    // Every line except the last must be a progress line.
    for (const QString &line : errors.first(errors.size() - 1))
        QVERIFY2(progress.match(line).hasMatch(), qPrintable(line));
    // The line before the outcome shows the full bar at 4/4.
    QVERIFY2(errors.at(errors.size() - 2)
                 .startsWith(QStringLiteral("[##############################] 4/4 records")),
             qPrintable(errors.join(u'\n')));
    // Of the joined standard error, messageLines must give back only the outcome, so progress
    // lines are not counted as messages.
    QCOMPARE(messageLines(errors.join(u'\n').toLocal8Bit()), QStringList{successful});
    // send prints nothing to standard output; everything goes to standard error.
    QVERIFY(m_process->readAllStandardOutput().isEmpty());
}

// memoryRecords sets the simulator's capacity, and eotAfter and pullCableAt are handed to
// setFault. status is the expected exit code. The messages may also hold "%2", the settings file,
// and "%3", the simulator's pty path; sendFailures replaces all three.
void tst_CommandLine::sendFailures_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("memoryRecords");
    QTest::addColumn<int>("eotAfter");
    QTest::addColumn<int>("pullCableAt");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("messages"); // "%1": the list's path

    const QByteArray good = "0001\r\n0002\r\n0003\r\n";
    const QStringList port{QStringLiteral("--port"), QString::number(portNumber)};

    // The empty second line is refused before any port opens, with status 3. An unreadable list
    // gives 3 as well.
    QTest::newRow("rejected list")
        << QByteArray("0001\r\n\r\n0003\r\n") << port << 2048 << 0 << 0 << 3
        << QStringList{"Length is empty in record 2, please delete it!"};
    // A null QByteArray tells sendFailures to pass the path of a file that was never written. This
    // differs from an empty file, which "" would produce.
    QTest::newRow("unreadable list")
        << QByteArray() << port << 2048 << 0 << 0 << 3
        << QStringList{"The list file \"%1\" could not be read: the file does not exist."};
    // A port that cannot be opened, or settings that are refused, give status 4. The expected text
    // is split at its newlines so each line compares with one entry from messageLines.
    QTest::newRow("no device for the port")
        << good << QStringList{QStringLiteral("--port"), QString::number(missingPort)} << 2048 << 0
        << 0 << 4
        << (QStringLiteral("Cannot open port 5 (/nonexistent/qvt-missing-port): the device does "
                           "not exist. Check that the device is plugged in. ") +
            SerialDevices::mapAdvice(missingPort, SerialDevices::present()))
               .split(u'\n');
    QTest::newRow("settings refused")
        << good << (port + QStringList{QStringLiteral("--settings"), QStringLiteral("19200,X,8,1")})
        << 2048 << 0 << 0 << 4
        << QStringList{"The parity \"X\" in the port settings \"19200,X,8,1\" is not valid: use N "
                       "(none), E (even), O (odd), M (mark) or S (space)."};
    // Timeouts from the terminal and a full memory give status 5. The timeout row expects the
    // timeout line and then the general failure line.
    QTest::newRow("terminal timed out")
        << good << port << 2048 << 2 << 0 << 5 << QStringList{timedOut, failure};
    // With room for only 2 records, the three-record list fills the terminal. Only the memory-full
    // line is expected, with no general failure line after it.
    QTest::newRow("memory full") << good << port << 2 << 0 << 0 << 5 << QStringList{memoryFull};
    // A lost connection gives status 6. The message names the pty path through "%3".
    QTest::newRow("cable pulled")
        << good << port << 2048 << 0 << 2 << 6
        << QStringList{QStringLiteral("The connection to port 3 (%3) was lost: the device was "
                                      "removed or stopped answering. The port has been closed."),
                       failure};
}

void tst_CommandLine::sendFailures()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, options);
    QFETCH(int, memoryRecords);
    QFETCH(int, eotAfter);
    QFETCH(int, pullCableAt);
    QFETCH(int, status);
    QFETCH(QStringList, messages);

    QvtTerminalConfig config;
    config.memoryRecords = memoryRecords;
    makeTerminal(config);
    m_terminal->setFault(QvtTerminal::Fault::EotAfter, eotAfter);
    m_terminal->setFault(QvtTerminal::Fault::PullCable, pullCableAt);
    // A null list selects missing.txt, which nothing in the test creates.
    const QString path =
        list.isNull() ? m_files->filePath(QStringLiteral("missing.txt")) : writeList(list);
    // Guards against writeList having failed for a non-null list.
    QVERIFY(!path.isEmpty());

    start(QStringList{QStringLiteral("send"), path} + options);
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), status);
    const QString settingsFile = m_settings->store()->fileName();
    // All three placeholders are replaced in every message; a row uses whichever it needs.
    for (QString &message : messages)
        message = message.replace(QLatin1String("%1"), path)
                      .replace(QLatin1String("%2"), settingsFile)
                      .replace(QLatin1String("%3"), m_terminal->slavePath());
    QCOMPARE(messageLines(m_process->readAllStandardError()), messages);
    // A failed list never gets its end marker.
    QVERIFY(!m_terminal->programWrites().contains(QByteArray(1, '\0')));
}

void tst_CommandLine::receiveWritesWhatSaveWould()
{
    // These records cover a comma inside a record and a record of 16 characters, the longest a
    // check accepts.
    const QList<QByteArray> records{"0001", "0002", "12,34", "ABCDEFGHIJKLMNOP"};
    // The records wait until the program has taken the STX by itself (the log says when):
    // together in one read, the saved list would start with the STX.
    makeTerminal({.holdAfterStx = true});
    m_terminal->setRecords(records);
    const QString out = m_files->filePath(QStringLiteral("received.txt"));
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));

    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QString::number(portNumber),
           QStringLiteral("--wait"), QStringLiteral("60"), QStringLiteral("--log"), log});
    // The upload starts once the program says it is listening.
    QByteArray errors;
    // Standard error is read while waiting for "Waiting". The bytes read here are kept in errors
    // for the final comparison, since readAllStandardError hands each byte out only once.
    QVERIFY(QTest::qWaitFor(
        [&] {
            errors += m_process->readAllStandardError();
            return errors.contains("Waiting");
        },
        processTimeoutMs));
    // The upload starts only once the program is listening. The test then holds the records back
    // until the log shows the program read the STX on its own.
    QVERIFY(m_terminal->startUpload());
    QVERIFY(waitForLogged(log, "<STX>", processTimeoutMs));
    m_terminal->releaseUpload();
    QVERIFY(finished());
    // Adds whatever standard error arrived after "Waiting" to the bytes already collected.
    errors += m_process->readAllStandardError();

    QCOMPARE(m_process->exitCode(), 0);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The display holds the records with their CR LF, the upload's trailer cut off;
    // Save as List writes that and one CR LF.
    QCOMPARE(file.readAll(), QByteArray("0001\r\n0002\r\n12,34\r\nABCDEFGHIJKLMNOP\r\n"));
    // The waiting line names port 3 and the simulator's pty path, and the success line follows it.
    QCOMPARE(messageLines(errors),
             (QStringList{QStringLiteral("Waiting for the terminal to upload on port 3 (%1)...")
                              .arg(m_terminal->slavePath()),
                          QStringLiteral("Upload is successful!")}));
}

void tst_CommandLine::receiveWithoutUpload()
{
    const QString out = m_files->filePath(QStringLiteral("received.txt"));
    // A one-second wait with no upload started on the simulator.
    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QString::number(portNumber),
           QStringLiteral("--wait"), QStringLiteral("1"), QStringLiteral("--quiet")});
    QVERIFY(finished());

    // No upload gives status 7, and no output file is created.
    QCOMPARE(m_process->exitCode(), 7);
    QVERIFY(!QFile::exists(out));
    // Quiet: the failure alone, without the line that said it was waiting.
    QCOMPARE(messageLines(m_process->readAllStandardError()),
             QStringList{QStringLiteral("No upload came from the terminal within 1 second.")});
}

void tst_CommandLine::check_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");

    // A one-line list without a trailing CR LF still counts as one record, and the output uses the
    // singular "record".
    QTest::newRow("three records") << QByteArray("1,2\r\n3\r\n") << 0 << "3 records\n"
                                   << "";
    QTest::newRow("one record") << QByteArray("0001") << 0 << "1 record\n"
                                << "";
    // "0123456789ABCDEFG" is 17 characters, one more than 16, so record 1 is refused with status
    // 3.
    QTest::newRow("too long") << QByteArray("0123456789ABCDEFG\r\n") << 3 << ""
                              << "Length can not be bigger than 16 digits in record. 1";
    // 2401 one-character records go one past the 2400 limit.
    QTest::newRow("too many") << QByteArray("1\r\n").repeated(2401) << 3 << ""
                              << "Record number can not exceed 2400, please double check it!";
}

void tst_CommandLine::check()
{
    QFETCH(QByteArray, list);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, message);

    // check prints only the count on standard output; refusals go to standard error.
    start({QStringLiteral("check"), writeList(list)});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), status);
    QCOMPARE(QString::fromLocal8Bit(m_process->readAllStandardOutput()), output);
    QCOMPARE(messageLines(m_process->readAllStandardError()),
             message.isEmpty() ? QStringList() : QStringList{message});
}

// Runs on the same rows as the plain check, so the two outputs are held to the same cases.
void tst_CommandLine::checkJson_data()
{
    check_data();
}

void tst_CommandLine::checkJson()
{
    QFETCH(QByteArray, list);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, message);

    const QString file = writeList(list);
    start({QStringLiteral("check"), file, QStringLiteral("--json")});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), status);
    QJsonParseError error;
    const QJsonDocument report =
        QJsonDocument::fromJson(m_process->readAllStandardOutput(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonObject fields = report.object();
    // QJsonObject::keys returns its keys sorted, so this exact list also rules out any extra
    // field.
    QCOMPARE(fields.keys(), (QStringList{"file", "message", "records", "status"}));
    QCOMPARE(fields.value("status").toInt(-1), status);
    QCOMPARE(fields.value("file").toString(), file);
    // The count the plain check prints, none when the list is refused.
    QCOMPARE(fields.value("records").toInteger(-1), output.section(u' ', 0, 0).toLongLong());
    QCOMPARE(fields.value("message").toString(), message);
    // Messages stay where they were.
    QCOMPARE(messageLines(m_process->readAllStandardError()),
             message.isEmpty() ? QStringList() : QStringList{message});
}

void tst_CommandLine::quietPrintsOnlyFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // LIST stands for the list file written from the list column.
    QTest::newRow("check, a list that passes")
        << QStringList{"check", "LIST"} << QByteArray("1,2\r\n3\r\n") << 0 << "";
    QTest::newRow("check, a list rejected")
        << QStringList{"check", "LIST"} << QByteArray("0123456789ABCDEFG\r\n") << 3
        << "Length can not be bigger than 16 digits in record. 1";
    QTest::newRow("ports") << QStringList{"ports"} << QByteArray() << 0 << "";
    QTest::newRow("ports unmap") << QStringList{"ports", "unmap", QString::number(missingPort)}
                                 << QByteArray() << 0 << "";
}

void tst_CommandLine::quietPrintsOnlyFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, list);
    QFETCH(int, status);
    QFETCH(QString, message);

    // Replaces the LIST word with the path of the list just written.
    arguments.replaceInStrings(QStringLiteral("LIST"), writeList(list));
    // --quiet goes last; the << also changes the local arguments.
    start(arguments << QStringLiteral("--quiet"));
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), status);
    // Under --quiet nothing reaches standard output, whatever the command.
    QCOMPARE(m_process->readAllStandardOutput(), QByteArray());
    QCOMPARE(messageLines(m_process->readAllStandardError()),
             message.isEmpty() ? QStringList() : QStringList{message});
}

void tst_CommandLine::logNamesEveryByte()
{
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    // --log comes before the command here.
    start({QStringLiteral("--log"), log, QStringLiteral("send"), writeList("0001\r\n0002\r\n"),
           QStringLiteral("--port"), QString::number(portNumber), QStringLiteral("--quiet")});
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);
    // With --quiet and a successful send, standard error stays empty; the traffic goes to the log
    // only.
    QVERIFY(m_process->readAllStandardError().isEmpty());

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Each log line is a timestamp with milliseconds, two spaces, the direction, two spaces, and
    // the bytes, with control bytes named as in <ACK> and <NUL>.
    const QRegularExpression line(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  (PC -> QVT|QVT -> PC)  (.*)$)"));
    QStringList traffic;
    // Every line must match; a line that does not match is printed as the failure message.
    for (const QString &text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        traffic += match.captured(1) + u' ' + match.captured(2);
    }
    // For two records, the log shows each record followed by its ACK, then the NUL end marker with
    // no reply after it.
    QCOMPARE(traffic, (QStringList{"PC -> QVT 0001", "QVT -> PC <ACK>", "PC -> QVT 0002",
                                   "QVT -> PC <ACK>", "PC -> QVT <NUL>"}));
}

void tst_CommandLine::usageErrors_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");

    // Every row expects exit status 2, the given first line, and a last line that mentions --help.
    const QString program = builtProgram(QVT_PROGRAM);
    QTest::newRow("unknown option")
        << program << QStringList{"--bogus"} << "qvt-download-list: Unknown option 'bogus'.";
    QTest::newRow("send without a list")
        << program << QStringList{"send"} << "qvt-download-list: send needs a file name.";
    QTest::newRow("unknown command")
        << program << QStringList{"fetch", "x"} << "qvt-download-list: Unknown command: fetch.";
    // 2147483 is the largest number of seconds whose milliseconds fit in a signed 32-bit int:
    // 2147483000 is at most 2147483647, while 2147484 seconds would be 2147484000.
    QTest::newRow("wait that is no number")
        << program << QStringList{"receive", "out.txt", "--wait", "soon"}
        << "qvt-download-list: --wait needs a whole number of seconds from 1 to 2147483: \"soon\" "
           "is not one.";
    // Past what a timer holds in milliseconds a value would wrap or never end.
    QTest::newRow("wait past the longest")
        << program << QStringList{"receive", "out.txt", "--wait", "2147484"}
        << "qvt-download-list: --wait needs a whole number of seconds from 1 to 2147483: "
           "\"2147484\" is not one.";
    // 4294968 seconds is 4294968000 ms, which is past 2^32 = 4294967296; kept in 32 bits, it would
    // wrap to 704 ms.
    QTest::newRow("reply time-out that would wrap")
        << program << QStringList{"send", "list.txt", "--reply-timeout", "4294968"}
        << "qvt-download-list: --reply-timeout needs a whole number of seconds from 1 to 2147483: "
           "\"4294968\" is not one.";
    // An empty file name counts as no file name.
    QTest::newRow("receive into an empty name")
        << program << QStringList{"receive", "", "--wait", "1"}
        << "qvt-download-list: receive needs a file name.";
    QTest::newRow("port without its value") << program << QStringList{"send", "list.txt", "--port"}
                                            << "qvt-download-list: Missing value after '--port'.";
    // A port number that cannot be one is a bad argument, found before anything opens.
    const QString notANumber = QStringLiteral(
        "qvt-download-list: \"%1\" is not a port number: type the number of the serial port, "
        "such as 1 for the first one.");
    const QString notValid = QStringLiteral(
        "qvt-download-list: Port number %1 is not valid: choose a port from 1 to 255.");
    QTest::newRow("port: letters")
        << program << QStringList{"send", "list.txt", "--port", "abc"} << notANumber.arg("abc");
    QTest::newRow("port: empty")
        << program << QStringList{"send", "list.txt", "--port", ""}
        << "qvt-download-list: No port number was given: type the number of the serial port, "
           "such as 1 for the first one.";
    // "-1" is refused as not a port number at all, not as a number out of range.
    QTest::newRow("port: negative")
        << program << QStringList{"receive", "out.txt", "--port=-1"} << notANumber.arg("-1");
    // Numbers that parse but fall outside 1 to 255 get the notValid wording.
    QTest::newRow("port: 0") << program << QStringList{"send", "list.txt", "--port", "0"}
                             << notValid.arg(0);
    QTest::newRow("port: 256") << program << QStringList{"receive", "out.txt", "--port", "256"}
                               << notValid.arg(256);
    // The 100,000-digit argument is echoed as its first 40 digits followed by "...".
    QTest::newRow("port: 100,000 digits, echoed cut short")
        << program << QStringList{"send", "list.txt", "--port", QString(100000, u'7')}
        << "qvt-download-list: Port number " + QString(40, u'7') + "... is too large.";
    // 0 is below the lowest accepted value of 1.
    QTest::newRow("reply time-out that is no number")
        << program << QStringList{"send", "list.txt", "--reply-timeout", "0"}
        << "qvt-download-list: --reply-timeout needs a whole number of seconds from 1 to 2147483: "
           "\"0\" is not one.";
    // A host of 10,000 letters is echoed once, cut short, not twice in full.
    QTest::newRow("address: host past any valid length")
        << program
        << QStringList{"send", "list.txt", "--port", "rfc2217://" + QString(10000, u'a') + ":4001"}
        << "qvt-download-list: The host in the port address \"rfc2217://" + QString(290, u'a') +
               "...\" is longer than 253 characters: use a name, an IPv4 address, or an IPv6 "
               "address in brackets such as [::1].";
    // Many ports: each one once, a range low to high within the ports there are.
    QTest::newRow("ports: a range that runs backwards")
        << program << QStringList{"send", "list.txt", "--port", "1,8-5"}
        << "qvt-download-list: The port range 8-5 runs backwards: give the lower port first.";
    // A range must lie wholly within 1 to 255; both ends are checked.
    QTest::newRow("ports: a range past the last port")
        << program << QStringList{"receive", "out", "--port", "250-256"}
        << "qvt-download-list: The port range 250-256 is not valid: choose ports from 1 to 255.";
    QTest::newRow("ports: a range from 0")
        << program << QStringList{"send", "list.txt", "--port", "0-2"}
        << "qvt-download-list: The port range 0-2 is not valid: choose ports from 1 to 255.";
    QTest::newRow("ports: a number twice in one list")
        << program << QStringList{"send", "list.txt", "--port", "2,3,2"}
        << "qvt-download-list: Port 2 is given twice.";
    // Ports given in separate --port options are checked together: 7 lies inside the earlier 5-8.
    QTest::newRow("ports: a number inside a range given before")
        << program << QStringList{"send", "list.txt", "--port", "5-8", "--port", "7"}
        << "qvt-download-list: Port 7 is given twice.";
    // The same host and port under another scheme and letter case count as the same port. The
    // message names the later spelling.
    QTest::newRow("ports: one address twice, by two schemes")
        << program
        << QStringList{"send", "list.txt", "--port", "rfc2217://box:4001,3,tcp://BOX:4001"}
        << "qvt-download-list: Port tcp://BOX:4001 is given twice.";
    // One bad item refuses the whole list with the same wording as a single bad port.
    QTest::newRow("ports: a bad item among good ones")
        << program << QStringList{"send", "list.txt", "--port", "1,2,x"} << notANumber.arg("x");
    QTest::newRow("json with ports map")
        << program << QStringList{"ports", "map", "4", "/dev/null", "--json"}
        << "qvt-download-list: --json goes with ports alone, not with map or unmap.";
    QTest::newRow("json with ports unmap")
        << program << QStringList{"ports", "unmap", "4", "--json"}
        << "qvt-download-list: --json goes with ports alone, not with map or unmap.";
    QTest::newRow("reply time-out with receive")
        << program << QStringList{"receive", "out.txt", "--reply-timeout", "5"}
        << "qvt-download-list: --reply-timeout goes with send only.";
    // The simulator program follows the same shape: status 2, its name as the prefix, and a hint
    // about --help.
    QTest::newRow("simulator, unknown option")
        << builtProgram(QVT_SIM_PROGRAM) << QStringList{"--bogus"}
        << "qvt-sim: Unknown option 'bogus'.";
    QTest::newRow("simulator, port beyond the program's")
        << builtProgram(QVT_SIM_PROGRAM) << QStringList{"--port", "300"}
        << "qvt-sim: --port needs a number from 1 to 255";
}

// Runs the row's program, not always the main one, so the simulator's usage errors go through the
// same checks.
void tst_CommandLine::usageErrors()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);

    start(arguments, program);
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 2);
    const QStringList lines = messageLines(m_process->readAllStandardError());
    // At least two lines: the specific error first and the --help hint last.
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.constFirst(), firstLine);
    QVERIFY(lines.constLast().contains(QLatin1String("--help")));
}

void tst_CommandLine::helpAndVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::newRow("qvt-download-list") << builtProgram(QVT_PROGRAM) << "qvt-download-list";
    QTest::newRow("qvt-sim") << builtProgram(QVT_SIM_PROGRAM) << "qvt-sim";
}

void tst_CommandLine::helpAndVersion()
{
    QFETCH(QString, program);
    QFETCH(QString, name);

    // The same QProcess is reused for both runs, each started only after the previous one
    // finished.
    start({QStringLiteral("--version")}, program);
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);
    // The version line is exactly the name, one space, the version from base/Version.h and a
    // newline, on standard output.
    QCOMPARE(QString::fromLocal8Bit(m_process->readAllStandardOutput()),
             name + u' ' + QLatin1String(programVersion) + u'\n');

    // --help exits with status 0 and prints to standard output.
    start({QStringLiteral("--help")}, program);
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);
    const QString help = QString::fromLocal8Bit(m_process->readAllStandardOutput());
    QVERIFY2(help.contains(QLatin1String("--port")), qPrintable(help));
}

// The manual page's SYNOPSIS is made of the usage lines: each form on a line of its own,
// or its rest would land in the DESCRIPTION.
void tst_CommandLine::usageFormsAreOneLineEach()
{
    start({QStringLiteral("--help")}, builtProgram(QVT_PROGRAM));
    QVERIFY(finished());
    const QString help = QString::fromLocal8Bit(m_process->readAllStandardOutput());
    // The usage block is the help text up to its first blank line, split into lines.
    const QStringList usage = help.section(QStringLiteral("\n\n"), 0, 0).split(u'\n');
    // Six forms, one line each.
    QCOMPARE(usage.size(), 6);
    for (const QString &line : usage) {
        // The first form starts with "Usage:" and the rest with "   or:". A line that runs on
        // without one of these prefixes fails and is printed.
        QVERIFY2(line.startsWith(QStringLiteral("Usage: qvt-download-list")) ||
                     line.startsWith(QStringLiteral("   or: qvt-download-list ")),
                 qPrintable(line));
    }
}

void tst_CommandLine::signalClosesThePort_data()
{
    QTest::addColumn<int>("signalNumber");
    // The signal numbers are taken from <csignal>.
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void tst_CommandLine::signalClosesThePort()
{
    QFETCH(int, signalNumber);

    // The terminal takes record 2 without a word and never times out: the send waits.
    QvtTerminalConfig config;
    // A quietTimeoutMs of 0, together with the dropped ACK for record 2, leaves send waiting for a
    // reply that never comes.
    config.quietTimeoutMs = 0;
    makeTerminal(config);
    m_terminal->setFault(QvtTerminal::Fault::DropAck, 2);
    start({QStringLiteral("send"), writeList("0001\r\n0002\r\n0003\r\n"), QStringLiteral("--port"),
           QString::number(portNumber)});
    // Two stored records mean the program has sent record 2 and is now waiting, which is the
    // moment the signal is sent.
    QVERIFY(
        QTest::qWaitFor([this] { return m_terminal->records().size() == 2; }, processTimeoutMs));

    // The signal goes straight to the child's pid. QProcess::terminate would send only SIGTERM.
    QCOMPARE(::kill(pid_t(m_process->processId()), signalNumber), 0);
    QVERIFY(finished());
    // The program must end normally with 128 plus the signal number: 130 for SIGINT (2) and 143
    // for SIGTERM (15).
    QCOMPARE(m_process->exitCode(), 128 + signalNumber);
    // Nothing went out after the signal: no third record, no end marker.
    QCOMPARE(m_terminal->programWrites(), (QList<QByteArray>{"0001", "0002"}));
}

void tst_CommandLine::progressLine_data()
{
    // These rows call ProgressLine::text directly, without starting a process.
    QTest::addColumn<qint64>("acknowledged");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("line");

    QTest::newRow("nothing yet") << qint64(0) << qint64(2400) << qint64(0)
                                 << "[                              ] 0/2400 records";
    // 600 of 2400 fills 7 of the 30 cells (7.5 rounded down). 600 records in 2 s is 300/s, and the
    // remaining 1800 at 300/s take 6 s.
    QTest::newRow("a quarter")
        << qint64(600) << qint64(2400) << qint64(2000)
        << "[#######                       ] 600/2400 records  300/s  6 s left";
    // 2400 records in 4 s is 600/s, with 0 s left and a full bar.
    QTest::newRow("all") << qint64(2400) << qint64(2400) << qint64(4000)
                         << "[##############################] 2400/2400 records  600/s  0 s left";
    // An empty list shows a full bar. Like "nothing yet", with nothing acknowledged it shows no
    // rate or time left.
    QTest::newRow("an empty list")
        << qint64(0) << qint64(0) << qint64(10) << "[##############################] 0/0 records";
}

void tst_CommandLine::progressLine()
{
    QFETCH(qint64, acknowledged);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, line);
    // The result is compared with the expected line as a whole string.
    QCOMPARE(ProgressLine::text(acknowledged, total, elapsedMs), line);
}

// QTEST_MAIN supplies main, which runs every private slot as a test. The moc include is needed
// because this Q_OBJECT class is defined in the .cpp.
QTEST_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
