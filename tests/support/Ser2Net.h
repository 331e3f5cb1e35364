#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real serial device server for a test: ser2net (4.x) as a child process, serving one
// device (a pty's slave) on 127.0.0.1 at a free TCP port chosen when it starts, as
// Telnet with RFC 2217, as raw TCP, or as Telnet without RFC 2217.
//
// Nothing of the system's is read or written: the configuration is a file of its own in
// a scratch folder (-c), ser2net stays in the foreground with its log on its output (-d,
// kept for failure messages), takes no UUCP lock on the device (-u), writes no pid file
// and opens no admin port. The device is opened raw at 19200,n,8,1 with the modem lines
// ignored (local) and sent on without ser2net's usual wait for more bytes (chardelay).
//
//     Ser2Net server(pty.slavePath(), Ser2Net::Protocol::Rfc2217);
//     QVERIFY2(server.start(), qPrintable(server.failure()));
//     socket.connectToHost(server.host(), server.port());
class Ser2Net
{
public:
    enum class Protocol
    {
        Rfc2217,
        RawTcp,
        // Telnet without RFC 2217: ser2net refuses the COM-PORT-OPTION. Its address()
        // says rfc2217://, as a user who takes it for one would write it.
        TelnetOnly,
    };

    // How long ser2net may take to accept connections once started.
    static constexpr int startBoundMs = 10000;
    // How long it may take to end on SIGTERM before it is killed.
    static constexpr int stopBoundMs = 5000;

    Ser2Net(const QString &devicePath, Protocol protocol);
    ~Ser2Net();
    Ser2Net(const Ser2Net &) = delete;
    Ser2Net &operator=(const Ser2Net &) = delete;

    // Starts ser2net on a free port and returns once it accepts connections. False, with
    // failure() saying why, when ser2net is not installed, ends, or does not accept
    // within startBoundMs: the test fails then, it never skips.
    bool start();
    // Starts it again on the port it had, after kill() or stop().
    bool restart();
    // SIGKILL, as a crash or a pulled power cord: connections drop without a word.
    void kill();
    // SIGTERM, SIGKILL if it outstays stopBoundMs. Also done on destruction.
    void stop();

    bool isRunning() const;
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    // The address as the program takes it: "rfc2217://127.0.0.1:PORT" or "tcp://...".
    QString address() const;
    qint64 processId() const { return m_process.processId(); }

    // UUCP lock files in the system's lock folders that name this ser2net's process:
    // none, as it runs with locking off.
    QStringList lockFilesHeld() const;

    QString failure() const { return m_failure; }

private:
    bool launch();
    bool writeConfiguration();
    bool waitUntilAccepting();
    QString outputSoFar();

    QString m_device;
    Protocol m_protocol = Protocol::RawTcp;
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_output;
    QString m_failure;
};
