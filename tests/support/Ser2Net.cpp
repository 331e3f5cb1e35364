/*
 * Runs ser2net as a separate process that serves a device path on a loopback TCP port, for tests
 * that reach a serial line over the network. start picks a free port, and launch writes a YAML
 * configuration into m_folder, starts the process with its output channels merged, and then probes
 * the port until it accepts. Any step that fails leaves its reason in m_failure. If another
 * program takes the chosen port before ser2net binds it, ser2net ends and start tries a new port,
 * up to portChoices times. stop and kill end the process and keep its output in m_output.
 */
#include "Ser2Net.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// A port another program takes between the choice and ser2net's start ends that start;
// a few more choices get past it.
constexpr int portChoices = 3;
// How long one connection attempt of the readiness poll may take on the loopback.
constexpr int probeConnectMs = 500;

QString ser2netProgram()
{
    // The PATH search comes first; the sbin folders are tried only when it finds nothing.
    QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (program.isEmpty()) {
        // Debian puts it in sbin, which an ordinary user's PATH may lack.
        program = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                        QStringLiteral("/usr/local/sbin")});
    }
    return program;
}

// A TCP port of the loopback that nothing listens on now.
quint16 freeLoopbackPort()
{
    QTcpServer server;
    // Port 0 lets the system choose. The server closes on return, which leaves the port free but
    // open to being taken before ser2net binds it.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

} // namespace

Ser2Net::Ser2Net(const QString &devicePath, Protocol protocol)
    : m_device(devicePath), m_protocol(protocol)
{
    // Merged, so the output gathered for failure messages holds ser2net's errors along with its
    // other output.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

Ser2Net::~Ser2Net()
{
    stop();
}

bool Ser2Net::start()
{
    if (ser2netProgram().isEmpty()) {
        m_failure = QStringLiteral("ser2net is not installed: scripts/install-deps test "
                                   "installs it");
        return false;
    }
    for (int choice = 0; choice < portChoices; ++choice) {
        m_port = freeLoopbackPort();
        if (m_port == 0) {
            m_failure = QStringLiteral("no free TCP port on the loopback");
            return false;
        }
        if (launch())
            return true;
        // Only a server that ended (the port was taken meanwhile) is worth another port.
        if (isRunning())
            return false;
    }
    return false;
}

bool Ser2Net::restart()
{
    stop();
    // The port is not chosen again, so a client can reconnect to the same address; if that port
    // was taken meanwhile, launch fails.
    return launch();
}

void Ser2Net::kill()
{
    if (!isRunning())
        return;
    m_process.kill();
    m_process.waitForFinished(stopBoundMs);
    (void)outputSoFar();
}

void Ser2Net::stop()
{
    if (!isRunning())
        return;
    m_process.terminate();
    // Asked to end first; a process still running after stopBoundMs is killed and waited for once
    // more.
    if (!m_process.waitForFinished(stopBoundMs)) {
        m_process.kill();
        m_process.waitForFinished(stopBoundMs);
    }
    (void)outputSoFar();
}

bool Ser2Net::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

QString Ser2Net::address() const
{
    const QString scheme =
        m_protocol == Protocol::RawTcp ? QStringLiteral("tcp") : QStringLiteral("rfc2217");
    return QStringLiteral("%1://%2:%3").arg(scheme, host()).arg(m_port);
}

QStringList Ser2Net::lockFilesHeld() const
{
    QStringList held;
    // A server that is not running holds no lock, so no file is read.
    if (!isRunning())
        return held;
    QSet<QString> seen; // /var/lock is usually a link to /run/lock
    for (const QString &folder : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")}) {
        const QDir dir(folder);
        const QStringList locks = dir.entryList({QStringLiteral("LCK..*")}, QDir::Files);
        for (const QString &name : locks) {
            // The canonical path is used, so a file reached through both folders is read and
            // listed once.
            const QString path = QFileInfo(dir.filePath(name)).canonicalFilePath();
            QFile file(path);
            if (seen.contains(path) || !file.open(QIODevice::ReadOnly))
                continue;
            seen.insert(path);
            // The owner's process id, in text (or, from old programs, binary).
            if (file.readAll().trimmed().toLongLong() == processId())
                held.append(path);
        }
    }
    return held;
}

bool Ser2Net::writeConfiguration()
{
    QString accepter = QStringLiteral("tcp,%1,%2");
    // Rfc2217 and TelnetOnly wrap the TCP accepter in telnet; host() and m_port then fill the
    // accepter's two places, and the device path fills the connector.
    if (m_protocol == Protocol::Rfc2217)
        accepter = QStringLiteral("telnet(rfc2217),tcp,%1,%2");
    else if (m_protocol == Protocol::TelnetOnly)
        accepter = QStringLiteral("telnet,tcp,%1,%2");
    // Two connections, so that the readiness poll's own, which ser2net may not have
    // closed yet, never turns the test's away.
    const QString yaml = QStringLiteral("%YAML 1.1\n"
                                        "---\n"
                                        "connection: &line\n"
                                        "  accepter: %1\n"
                                        "  connector: serialdev,%2,19200n81,local\n"
                                        "  options:\n"
                                        "    max-connections: 2\n"
                                        "    chardelay: false\n")
                             .arg(accepter.arg(host()).arg(m_port), m_device);
    QFile file(m_folder.filePath(QStringLiteral("ser2net.yaml")));
    // An invalid temporary folder or a short write also fails, with m_failure naming the folder.
    if (!m_folder.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(yaml.toUtf8()) != yaml.toUtf8().size()) {
        m_failure =
            QStringLiteral("cannot write ser2net's configuration in %1").arg(m_folder.path());
        return false;
    }
    return true;
}

bool Ser2Net::launch()
{
    if (!writeConfiguration())
        return false;
    // Cleared, so output from an earlier run does not appear in this run's failure message.
    m_output.clear();
    m_process.setProgram(ser2netProgram());
    // -c names the configuration file that writeConfiguration just wrote.
    m_process.setArguments({QStringLiteral("-d"), QStringLiteral("-u"), QStringLiteral("-c"),
                            m_folder.filePath(QStringLiteral("ser2net.yaml"))});
    m_process.start();
    if (!m_process.waitForStarted(startBoundMs)) {
        m_failure = QStringLiteral("ser2net did not start: %1").arg(m_process.errorString());
        return false;
    }
    return waitUntilAccepting();
}

bool Ser2Net::waitUntilAccepting()
{
    // Stays false when the poll stops because the process ended, so that ending is never taken for
    // success.
    bool accepting = false;
    (void)QTest::qWaitFor(
        [&] {
            // An ended process stops the poll at once, rather than after startBoundMs.
            if (!isRunning())
                return true;
            QTcpSocket probe;
            probe.connectToHost(host(), m_port);
            accepting = probe.waitForConnected(probeConnectMs);
            // Closed at once. ser2net may still count it, which the configuration's two
            // connections allow for.
            probe.abort();
            return accepting;
        },
        startBoundMs);
    if (accepting)
        return true;
    const QString output = outputSoFar();
    // Which message is given depends on whether ser2net is still running or has ended, and each
    // one includes the output gathered so far.
    m_failure = isRunning() ? QStringLiteral("ser2net on port %1 accepted no connection within "
                                             "%2 ms; its output:\n%3")
                                  .arg(m_port)
                                  .arg(startBoundMs)
                                  .arg(output)
                            : QStringLiteral("ser2net on port %1 ended (exit status %2); its "
                                             "output:\n%3")
                                  .arg(m_port)
                                  .arg(m_process.exitCode())
                                  .arg(output);
    return false;
}

QString Ser2Net::outputSoFar()
{
    // Appended, so each call returns everything the process has written since launch cleared
    // m_output.
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}
