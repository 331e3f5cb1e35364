// qvt-download-list ports, ports map and ports unmap run as the real program with a
// scratch settings folder; what CONNECT says when a port has no device; and receive,
// which reopens a port whose device came back while it waits.

#include "BuiltProgram.h"
#include "LockWaiter.h"
#include "LoggedTraffic.h"
#include "OutputLines.h"
#include "PortMapFile.h"
#include "PortOpening.h"
#include "ProcessEnd.h"
#include "PtyPair.h"
#include "QvtTerminal.h"
#include "TestSettings.h"

#include "serial/PortMap.h"
#include "serial/SerialDevices.h"
#include "serial/SerialPort.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Runs the built program as a child process against a per-test settings store, then checks its
// standard output, standard error, exit code and the port map it leaves behind. mapAdvice and
// stablePath call the SerialDevices helpers directly instead. init gives every test a fresh store,
// temporary folder, process and error buffer, and cleanup takes them down again. The receive tests
// map port 4 to a symlink in the temporary folder. Re-pointing or removing that link lets a
// terminal simulator vanish and come back under the same path while the program waits.
constexpr int portNumber = 4;
// Generous: the sanitizer build on a loaded machine starts slowly.
constexpr int processTimeoutMs = 60000;

} // namespace

// Lets the mapAdvice data rows carry SerialDevice lists as QTest column values.
Q_DECLARE_METATYPE(SerialDevice)

class tst_PortsCommand : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so no map entry or output carries over
    // from one to the next.
    void init();
    // Stops the child first, then drops the folder and the settings, so a still-running program
    // never outlives the files it was given.
    void cleanup();

    void mapAdvice_data();
    void mapAdvice();
    void stablePath();
    void portsListsDevicesAndTheMap();
    void portsJson();
    void mapAndUnmap();
    void mapChangesWaitForOneAnother_data();
    void mapChangesWaitForOneAnother();
    void badInput_data();
    void badInput();
    void receiveWaitsThroughAPull();
    void receiveEndsWhenTheDeviceStaysAway();

private:
    // True only if the program ended by itself within processTimeoutMs; callers check the exit
    // code and read its output afterwards.
    bool run(const QStringList &arguments);
    // Reads standard error into m_errors until text appears; what it reads is gone from the
    // process, so the receive tests append the rest to m_errors after the exit.
    bool waitForError(const QByteArray &text);
    // Builds one line of the map section exactly as the ports listing prints it.
    QString mappedLine(int number, const QString &device, bool present) const;

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QProcess> m_process;
    // Standard error read so far by waitForError, kept so the full text can be compared once the
    // program has ended.
    QByteArray m_errors;
};

void tst_PortsCommand::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_process = std::make_unique<QProcess>();
    m_errors.clear();
}

void tst_PortsCommand::cleanup()
{
    stopIfRunning(*m_process);
    m_process.reset();
    m_files.reset();
    m_settings.reset();
}

bool tst_PortsCommand::run(const QStringList &arguments)
{
    m_process->start(builtProgram(QVT_PROGRAM), arguments);
    return endedNormally(*m_process, processTimeoutMs);
}

bool tst_PortsCommand::waitForError(const QByteArray &text)
{
    return waitForStandardError(*m_process, m_errors, text, processTimeoutMs);
}

void tst_PortsCommand::mapAdvice_data()
{
    QTest::addColumn<QList<SerialDevice>>("devices");
    QTest::addColumn<QString>("advice");

    // A device with a by-id path besides its plain path, and a built-in one that has nothing but
    // its path.
    const SerialDevice usb{QStringLiteral("/dev/ttyUSB0"),
                           QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"),
                           QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
                           QStringLiteral("A50285BI")};
    const SerialDevice builtIn{QStringLiteral("/dev/ttyS0"), {}, {}, {}, {}};

    QTest::newRow("none") << QList<SerialDevice>{}
                          << "No serial device was found on this computer.";
    QTest::newRow("one without a stable name")
        << QList<SerialDevice>{builtIn}
        << "Serial devices present: /dev/ttyS0. To use /dev/ttyS0 as port 1:\n"
           "qvt-download-list ports map 1 /dev/ttyS0";
    // The advice maps the first listed device that has a stable name, and uses that stable path
    // rather than /dev/ttyUSB0, even though a second device is listed too.
    QTest::newRow("the first with a stable name")
        << QList<SerialDevice>{usb, builtIn}
        << "Serial devices present: /dev/ttyUSB0, /dev/ttyS0. To use /dev/ttyUSB0 as port 1:\n"
           "qvt-download-list ports map 1 /dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
}

void tst_PortsCommand::mapAdvice()
{
    QFETCH(QList<SerialDevice>, devices);
    QFETCH(QString, advice);
    QCOMPARE(SerialDevices::mapAdvice(1, devices), advice);
}

void tst_PortsCommand::stablePath()
{
    PtyPair adapter;
    PtyPair other;
    const QString folder = m_files->filePath(QStringLiteral("by-id"));
    QVERIFY(QDir().mkpath(folder));
    const QString stable = folder + QStringLiteral("/usb-Test_Adapter_0001-if00-port0");
    QVERIFY(QFile::link(adapter.slavePath(), stable));
    // Another name of the same device leads there too.
    const QString alias = m_files->filePath(QStringLiteral("alias"));
    QVERIFY(QFile::link(adapter.slavePath(), alias));

    QCOMPARE(SerialDevices::stablePathOf(adapter.slavePath(), folder), stable);
    QCOMPARE(SerialDevices::stablePathOf(alias, folder), stable);
    // A device with no link in the folder has no stable path, which comes back as an empty string.
    QCOMPARE(SerialDevices::stablePathOf(other.slavePath(), folder), QString());
}

QString tst_PortsCommand::mappedLine(int number, const QString &device, bool present) const
{
    // The number is right-aligned in three columns after two spaces. Port 4 gives "    4  <device>
    // (present)" and port 12 gives "   12  <device>  (not present)". The two-argument arg fills %2
    // and %3 in a single pass.
    return QStringLiteral("  %1  %2  %3")
        .arg(number, 3)
        .arg(device, present ? QStringLiteral("(present)") : QStringLiteral("(not present)"));
}

void tst_PortsCommand::portsListsDevicesAndTheMap()
{
    // The pair maps port 4 to its own slave end, as the expected map lines show. Port 12 goes to a
    // path that does not exist, so the listing marks it not present.
    PtyPair pty(*m_settings, portNumber);
    m_settings->mapPort(12, QStringLiteral("/nonexistent/qvt-adapter"));

    QVERIFY(run({QStringLiteral("ports")}));
    QCOMPARE(m_process->exitCode(), 0);
    const QStringList output = outputLines(m_process->readAllStandardOutput());

    // Every device Qt finds, by its path, and nothing else at that indent.
    QStringList devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        devices += QStringLiteral("  ") + info.systemLocation();
    devices.sort();
    // The map title names the store's file. Requiring it past index 0 leaves room for the "Serial
    // devices:" heading checked below.
    const qsizetype mapTitle = output.indexOf(
        QStringLiteral("Port numbers mapped in %1:").arg(m_settings->store()->fileName()));
    QVERIFY2(mapTitle > 0, qPrintable(output.join(u'\n')));
    QStringList listed;
    // The device section is the lines between the heading and the map title. For a title at index
    // 4, mid(1, 3) takes indices 1 to 3. Lines indented by four spaces are left out, so only the
    // two-space device lines are compared.
    for (const QString &line : output.mid(1, mapTitle - 1)) {
        if (!line.startsWith(QLatin1String("    ")))
            listed += line;
    }
    QCOMPARE(output.constFirst(), QStringLiteral("Serial devices:"));
    QCOMPARE(listed,
             devices.isEmpty()
                 ? QStringList{QStringLiteral("  No serial device was found on this computer.")}
                 : devices);

    // The map section is the end of the output: exactly these two lines, port 4 before port 12.
    QCOMPARE(output.mid(mapTitle + 1),
             (QStringList{mappedLine(portNumber, pty.slavePath(), true),
                          mappedLine(12, QStringLiteral("/nonexistent/qvt-adapter"), false)}));
}

void tst_PortsCommand::portsJson()
{
    PtyPair pty(*m_settings, portNumber);
    m_settings->mapPort(12, QStringLiteral("/nonexistent/qvt-adapter"));

    QVERIFY(run({QStringLiteral("ports"), QStringLiteral("--json")}));
    QCOMPARE(m_process->exitCode(), 0);
    QJsonParseError error;
    const QJsonObject report =
        QJsonDocument::fromJson(m_process->readAllStandardOutput(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // QJsonObject keys come back sorted, so this proves the report has these three keys and no
    // other.
    QCOMPARE(report.keys(), (QStringList{"devices", "map", "status"}));
    // toInt(-1) makes a missing or non-numeric status fail instead of reading as 0.
    QCOMPARE(report.value("status").toInt(-1), 0);

    // The devices the plain listing names, by their paths.
    QStringList devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        devices += info.systemLocation();
    devices.sort();
    QStringList listed;
    for (const QJsonValue &device : report.value("devices").toArray()) {
        listed += device.toObject().value("path").toString();
        // Every device object carries exactly these five keys, whether or not it has a stable
        // path.
        QCOMPARE(device.toObject().keys(), (QStringList{"description", "manufacturer", "path",
                                                        "serialNumber", "stablePath"}));
    }
    QCOMPARE(listed, devices);

    // Unlike the plain listing, the JSON map gives only port and device, with no presence flag.
    QCOMPARE(report.value("map").toArray(),
             (QJsonArray{QJsonObject{{"port", portNumber}, {"device", pty.slavePath()}},
                         QJsonObject{{"port", 12}, {"device", "/nonexistent/qvt-adapter"}}}));
}

void tst_PortsCommand::mapAndUnmap()
{
    // Built without the settings, so port 4 is not mapped until the program maps it.
    PtyPair pty;

    QVERIFY(run({QStringLiteral("ports"), QStringLiteral("map"), QString::number(portNumber),
                 pty.slavePath()}));
    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(outputLines(m_process->readAllStandardOutput()),
             QStringList{QStringLiteral("Port 4 is now %1.").arg(pty.slavePath())});
    // PortMap in this process reads the same store the child wrote.
    QCOMPARE(PortMap::mappedDevice(portNumber), pty.slavePath());

    // The window's port reads the same store.
    SerialPort port;
    QVERIFY(port.setPortNumber(portNumber));
    QVERIFY(openAndWait(port));
    QCOMPARE(port.deviceName(), pty.slavePath());
    port.close();

    QVERIFY(run({QStringLiteral("ports")}));
    QVERIFY(outputLines(m_process->readAllStandardOutput())
                .contains(mappedLine(portNumber, pty.slavePath(), true)));

    QVERIFY(run({QStringLiteral("ports"), QStringLiteral("unmap"), QString::number(portNumber)}));
    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(outputLines(m_process->readAllStandardOutput()),
             QStringList{QStringLiteral("Port 4 is no longer mapped: it is /dev/ttyS3 again.")});
    QCOMPARE(PortMap::mappedDevice(portNumber), std::nullopt);

    // Unmapping a port that is not mapped is no error: the program exits with 0 and only the
    // wording changes.
    QVERIFY(run({QStringLiteral("ports"), QStringLiteral("unmap"), QString::number(portNumber)}));
    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(outputLines(m_process->readAllStandardOutput()),
             QStringList{QStringLiteral("Port 4 was not mapped: it is /dev/ttyS3.")});
}

// ports map and unmap wait while another program changes the map, then read it afresh:
// a change made in the same moment, to an entry of the same size, stays. The test plays
// the other program, holding the map's lock as the program does.
void tst_PortsCommand::mapChangesWaitForOneAnother_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("port4"); // what port 4 is then; empty: not mapped
    QTest::newRow("map") << QStringList{"ports", "map", "4", "tcp://127.0.0.1:5000"}
                         << "tcp://127.0.0.1:5000";
    QTest::newRow("unmap") << QStringList{"ports", "unmap", "4"} << QString();
}

void tst_PortsCommand::mapChangesWaitForOneAnother()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, port4);
    m_settings->mapPort(4, QStringLiteral("/dev/ttyUSB4"));
    m_settings->mapPort(12, QStringLiteral("tcp://127.0.0.1:4001"));
    const QString storePath = m_settings->store()->fileName();

    // The test holds the lock on the store itself, so the child has to wait for it.
    PortMapFile::Lock lock(storePath);
    QVERIFY(lock.held());
    m_process->start(builtProgram(QVT_PROGRAM), arguments);
    QVERIFY(m_process->waitForStarted());
    QVERIFY(untilWaitingForALockOrEnded(*m_process, processTimeoutMs));
    // If the child had already ended by this point, it never waited for the lock.
    QVERIFY2(m_process->state() == QProcess::Running, "the map was changed without its lock");
    // Port 12's entry changes from 4001 to 4002 while the child is still blocked.
    QVERIFY(PortMapFile::changeInTheSameMoment(storePath, "tcp://127.0.0.1:4001",
                                               "tcp://127.0.0.1:4002"));
    lock.release();
    // Once the lock is released, the child can finish its own change.
    QVERIFY(endedNormally(*m_process, processTimeoutMs));
    QCOMPARE(m_process->exitCode(), 0);

    // The store keys its entries as COM plus the port number. Port 12 must show the test's own
    // change, proving the child did not write back a map it had read before the lock.
    QHash<QString, QString> expected{{"COM12", "tcp://127.0.0.1:4002"}};
    if (!port4.isEmpty())
        expected.insert(QStringLiteral("COM4"), port4);
    QCOMPARE(PortMapFile::entries(storePath), expected);
}

void tst_PortsCommand::badInput_data()
{
    QTest::addColumn<QStringList>("arguments"); // "<file>": a plain file
    QTest::addColumn<QString>("message");       // "<advice>": what to map port 4 to

    // The range check covers map and unmap alike, for any number outside 1 to 255.
    const QString range =
        QStringLiteral("qvt-download-list: Port number %1 is not valid: choose a port from 1 to "
                       "255.\n");
    QTest::newRow("port 0") << QStringList{"ports", "map", "0", "/dev/null"} << range.arg(0);
    QTest::newRow("port 256") << QStringList{"ports", "map", "256", "/dev/null"} << range.arg(256);
    QTest::newRow("unmap 300") << QStringList{"ports", "unmap", "300"} << range.arg(300);
    QTest::newRow("not a number")
        << QStringList{"ports", "map", "x1", "/dev/null"}
        << "qvt-download-list: \"x1\" is not a port number: type the number of the serial port, "
           "such as 1 for the first one.\n";
    QTest::newRow("no device") << QStringList{"ports", "map", "4"}
                               << "qvt-download-list: ports map needs a port number and a "
                                  "device.\n";
    QTest::newRow("map with --json")
        << QStringList{"ports", "map", "4", "/dev/null", "--json"}
        << "qvt-download-list: --json goes with ports alone, not with map or unmap.\n";
    QTest::newRow("unknown action") << QStringList{"ports", "list"}
                                    << "qvt-download-list: Unknown ports command: list (use map "
                                       "or unmap).\n";
    QTest::newRow("a device, not a serial port") << QStringList{"ports", "map", "4", "/dev/null"}
                                                 << "/dev/null is not a serial port. <advice>\n";
    QTest::newRow("a plain file") << QStringList{"ports", "map", "4", "<file>"}
                                  << "<file> is not a serial port. <advice>\n";
    QTest::newRow("missing device") << QStringList{"ports", "map", "4", "/nonexistent/qvt-adapter"}
                                    << "/nonexistent/qvt-adapter does not exist. <advice>\n";
}

void tst_PortsCommand::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const QString file = m_settings->store()->fileName();
    // An entry that every bad input must leave untouched, as the final check shows.
    m_settings->mapPort(7, QStringLiteral("/dev/qvt-kept"));
    arguments.replaceInStrings(QStringLiteral("<file>"), file);
    message.replace(QStringLiteral("<file>"), file);
    // The advice depends on the serial devices present on the machine, so it is computed here for
    // port 4 instead of being written into the rows.
    message.replace(QStringLiteral("<advice>"),
                    SerialDevices::mapAdvice(portNumber, SerialDevices::present()));

    QVERIFY(run(arguments));
    // Every row exits with 2. startsWith allows more text after the message.
    QCOMPARE(m_process->exitCode(), 2);
    const QString errors = QString::fromLocal8Bit(m_process->readAllStandardError());
    QVERIFY2(errors.startsWith(message), qPrintable(errors));
    // Asked for JSON, a usage error is one document too; otherwise nothing is printed.
    const QByteArray expectedOutput =
        arguments.contains(QStringLiteral("--json"))
            ? QByteArray("{\"message\":\"--json goes with ports alone, not with map or "
                         "unmap.\",\"status\":2}\n")
            : QByteArray();
    QCOMPARE(m_process->readAllStandardOutput(), expectedOutput);
    // The map still holds only port 7, so no rejected command wrote anything.
    QCOMPARE(PortMap::mappedPorts(),
             (QList<std::pair<int, QString>>{{7, QStringLiteral("/dev/qvt-kept")}}));
}

void tst_PortsCommand::receiveWaitsThroughAPull()
{
    // The program only ever sees this link. Re-pointing it later swaps the terminal behind port 4
    // without a new mapping.
    const QString link = m_files->filePath(QStringLiteral("usb-adapter"));
    QvtTerminal pulled;
    QVERIFY(QFile::link(pulled.slavePath(), link));
    m_settings->mapPort(portNumber, link);
    const QString out = m_files->filePath(QStringLiteral("received.txt"));

    // The log says when the program has taken the upload's STX.
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));
    m_process->start(builtProgram(QVT_PROGRAM),
                     {QStringLiteral("receive"), out, QStringLiteral("--port"),
                      QString::number(portNumber), QStringLiteral("--wait"), QStringLiteral("60"),
                      QStringLiteral("--log"), log});
    // Each wait matches a piece of the next stderr line, so every step follows the program's
    // previous message.
    QVERIFY(waitForError("Waiting for the terminal"));
    // The link now leads to a terminal that no longer answers, so the program reports the loss and
    // waits for the device to return.
    pulled.pullCable();
    QVERIFY(waitForError("come back"));

    // The records wait until the program has taken the STX by itself: together in one
    // read, the saved list would start with the STX.
    QvtTerminal comeback({.holdAfterStx = true});
    const QList<QByteArray> records{"0001", "0002"};
    comeback.setRecords(records);
    // Re-pointing the link to a new terminal is what the program sees as the device coming back.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(comeback.slavePath(), link));
    QVERIFY(waitForError("open again"));
    QVERIFY(comeback.startUpload());
    QVERIFY(waitForLogged(log, "<STX>", processTimeoutMs));
    // The records are sent only after the log shows the STX was taken on its own.
    comeback.releaseUpload();

    // The program ends by itself once the upload is complete. The rest of standard error is
    // appended to what waitForError has already taken.
    QVERIFY(QTest::qWaitFor([this] { return m_process->state() == QProcess::NotRunning; },
                            processTimeoutMs));
    m_errors += m_process->readAllStandardError();
    QCOMPARE(m_process->exitCode(), 0);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The saved list holds the records, each ending in CR LF, and no STX.
    QCOMPARE(file.readAll(), QByteArray("0001\r\n0002\r\n"));
    // Standard error must hold the whole sequence: waiting, the loss, waiting for the device,
    // reopening on the same link, then success.
    QCOMPARE(outputLines(m_errors),
             (QStringList{
                 QStringLiteral("Waiting for the terminal to upload on port 4 (%1)...").arg(link),
                 QStringLiteral("The connection to port 4 (%1) was lost: the device was removed "
                                "or stopped answering. The port has been closed.")
                     .arg(link),
                 QStringLiteral("Waiting for the device to come back..."),
                 QStringLiteral("Port 4 (%1) is open again. Waiting for the terminal to upload...")
                     .arg(link),
                 QStringLiteral("Upload is successful!")}));
}

void tst_PortsCommand::receiveEndsWhenTheDeviceStaysAway()
{
    // The pull has to come within the wait after "Waiting...", or the program ends for
    // want of an upload instead: a margin that a loaded machine keeps.
    constexpr int waitSeconds = 10;
    // Mapped through a link so that removing the link takes the device away for good.
    const QString device = m_files->filePath(QStringLiteral("usb-adapter"));
    QvtTerminal pulled;
    QVERIFY(QFile::link(pulled.slavePath(), device));
    m_settings->mapPort(portNumber, device);

    m_process->start(builtProgram(QVT_PROGRAM),
                     {QStringLiteral("receive"), m_files->filePath(QStringLiteral("out.txt")),
                      QStringLiteral("--port"), QString::number(portNumber),
                      QStringLiteral("--wait"), QString::number(waitSeconds)});
    QVERIFY(waitForError("Waiting for the terminal"));
    pulled.pullCable();
    // With the link gone, the device stays away for the rest of the wait.
    QVERIFY(QFile::remove(device));

    QVERIFY(QTest::qWaitFor([this] { return m_process->state() == QProcess::NotRunning; },
                            processTimeoutMs));
    m_errors += m_process->readAllStandardError();
    // Exit code 6 is for a device that did not return within --wait.
    QCOMPARE(m_process->exitCode(), 6);
    // mid(1) skips the first "Waiting for the terminal" line, which waitForError has already
    // matched. The last line reports the same 10 seconds that were passed to --wait.
    QCOMPARE(outputLines(m_errors).mid(1),
             (QStringList{
                 QStringLiteral("The connection to port 4 (%1) was lost: the device was removed "
                                "or stopped answering. The port has been closed.")
                     .arg(device),
                 QStringLiteral("Waiting for the device to come back..."),
                 QStringLiteral("The device of port 4 (%1) did not come back within %2 seconds.")
                     .arg(device)
                     .arg(waitSeconds)}));
}

QTEST_MAIN(tst_PortsCommand)
#include "tst_portscommand.moc"
