// The serial port reaching a line behind a serial device server: ser2net serving a pty,
// the test at the pty's master, the port opened by a number mapped to the server's
// address; and a server of the test's own on the loopback for the Telnet that ser2net
// never sends (refusals, silence, commands cut across reads, line faults).

#include "FullListener.h"
#include "PortOpening.h"
#include "PtyPair.h"
#include "Relay.h"
#include "Ser2Net.h"
#include "SpiedFailure.h"
#include "TestSettings.h"
#include "serial/EndpointLock.h"
#include "serial/NetworkLink.h"
#include "serial/PortWatcher.h"
#include "serial/SerialPort.h"
#include "serial/TelnetCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <array>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int portNumber = 3;
constexpr int waitMs = 10000;

using Protocol = Ser2Net::Protocol;

QString refusal(const Result<> &outcome)
{
    return outcome ? QStringLiteral("<nothing refused>") : outcome.failure().message();
}

// Every byte value twice, 0xFF (Telnet's IAC) next to 0x00 and CR among them.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes + bytes;
}

speed_t lineSpeed(PtyPair &pty)
{
    termios settings{};
    tcgetattr(pty.terminal().masterFd(), &settings);
    return cfgetospeed(&settings);
}

// A TCP port of the loopback where nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QByteArray telnet(std::initializer_list<quint8> bytes)
{
    QByteArray out;
    for (const quint8 byte : bytes)
        out.append(char(byte));
    return out;
}

constexpr quint8 iac = TelnetCodec::iac;
constexpr quint8 comPort = TelnetCodec::comPortOption;

// A server's agreement to every option the client asks for.
QByteArray agreement()
{
    return telnet({iac, TelnetCodec::doCommand, TelnetCodec::binaryOption, iac, TelnetCodec::will,
                   TelnetCodec::binaryOption, iac, TelnetCodec::doCommand,
                   TelnetCodec::suppressGoAheadOption, iac, TelnetCodec::will,
                   TelnetCodec::suppressGoAheadOption, iac, TelnetCodec::doCommand, comPort});
}

// A server's answers to the settings requests, as RFC 2217 has them: each command's
// code plus 100 with the value the line now has. 19200,n,8,1 without flow control,
// unless told otherwise.
QByteArray confirmation(quint32 speed = 19200, quint8 parity = 1)
{
    QByteArray out = telnet({iac, TelnetCodec::sb, comPort, 101});
    for (const int shift : {24, 16, 8, 0})
        out.append(char((speed >> shift) & 0xFF));
    out += telnet({iac, TelnetCodec::se});
    for (const auto &[code, value] :
         {std::pair<quint8, quint8>{102, 8}, {103, parity}, {104, 1}, {105, 1}})
        out += telnet({iac, TelnetCodec::sb, comPort, code, value, iac, TelnetCodec::se});
    return out;
}

// A Telnet server of the test's own: once the client has spoken, it answers with the
// greeting it was given, then sends what the test tells it and keeps what came.
class ScriptedServer : public QObject
{
public:
    explicit ScriptedServer(QByteArray greeting) : m_greeting(std::move(greeting))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            connect(m_client, &QTcpSocket::readyRead, this, [this] {
                m_received += m_client->readAll();
                if (!std::exchange(m_greeted, true))
                    send(m_greeting);
                else if (!m_answer.isEmpty())
                    send(m_answer);
            });
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString address() const
    {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_server.serverPort());
    }
    quint16 port() const { return m_server.serverPort(); }
    void send(const QByteArray &bytes)
    {
        m_client->write(bytes);
        m_client->flush();
    }
    // What came from the client after its opening request, which ends with the settings.
    QByteArray &received() { return m_received; }
    // Sent again whenever the client has sent something after the greeting.
    void setAnswer(QByteArray answer) { m_answer = std::move(answer); }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_greeting;
    QByteArray m_answer;
    QByteArray m_received;
    bool m_greeted = false;
};

} // namespace

class tst_NetworkPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bytesPassUnchanged_data();
    void bytesPassUnchanged();
    void settingsReachTheLine();
    void rawTcpLeavesTheLineToTheServer();
    void openFailures_data();
    void openFailures();
    void serverThatNeverAnswersTimesOut();
    void serverThatClosesAtOnceCannotBeOpened_data();
    void serverThatClosesAtOnceCannotBeOpened();
    void closeCancelsAnOpeningSilently();
    void addressHeldTwice();
    void linesOfOneServerAreHeldApart();
    void aRefusedLockHoldsNothing();
    void aLockFileIsNeverALink();
    void serverKilledIsALostConnectionAndComesBack();
    void aServerThatFallsSilentIsALostConnection();
    void aLookUnderWayIsNotStartedTwice();
    void serversThatDoNotTakeTheSettings_data();
    void serversThatDoNotTakeTheSettings();
    void telnetFromAServerOfOurOwn_data();
    void telnetFromAServerOfOurOwn();
    void lineFaultsTheServerReports();
    void settingsTheServerChangesOnAnOpenLine();
    void bytesWhileOptionsSettleAreDelivered_data();
    void bytesWhileOptionsSettleAreDelivered();
    void telnetWithoutEnd_data();
    void telnetWithoutEnd();

private:
    // ser2net serving the pty, port 3 mapped to its address.
    void serve(Protocol protocol);

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<Ser2Net> m_server;
    std::unique_ptr<SerialPort> m_port;
};

void tst_NetworkPort::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_pty = std::make_unique<PtyPair>();
    m_port = std::make_unique<SerialPort>();
    QVERIFY(m_port->setPortNumber(portNumber));
}

void tst_NetworkPort::cleanup()
{
    m_port.reset();
    m_server.reset();
    m_pty.reset();
    m_settings.reset();
}

void tst_NetworkPort::serve(Protocol protocol)
{
    m_server = std::make_unique<Ser2Net>(m_pty->slavePath(), protocol);
    QVERIFY2(m_server->start(), qPrintable(m_server->failure()));
    m_settings->mapPort(portNumber, m_server->address());
}

void tst_NetworkPort::bytesPassUnchanged_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::newRow("rfc2217") << Protocol::Rfc2217;
    QTest::newRow("raw tcp") << Protocol::RawTcp;
}

void tst_NetworkPort::bytesPassUnchanged()
{
    QFETCH(Protocol, protocol);
    serve(protocol);
    QVERIFY2(openAndWait(*m_port), qPrintable(refusal(openAndWait(*m_port))));
    QCOMPARE(m_port->deviceName(), m_server->address());

    const QByteArray bytes = everyByte();
    QVERIFY(m_port->write(bytes));
    QCOMPARE(m_pty->waitForBytes(bytes.size(), waitMs).toHex(' '), bytes.toHex(' '));
    QCOMPARE(m_pty->write(bytes), bytes.size());
    QCOMPARE(waitForInput(*m_port, bytes.size(), waitMs).toHex(' '), bytes.toHex(' '));
}

void tst_NetworkPort::settingsReachTheLine()
{
    serve(Protocol::Rfc2217);
    QVERIFY(m_port->setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(openAndWait(*m_port));
    // Open waits for the server's answers, so the line is set once it returns.
    QCOMPARE(lineSpeed(*m_pty), speed_t(B9600));

    QVERIFY(m_port->setSettings(QStringLiteral("4800,N,8,2")));
    QCOMPARE(m_port->settings(), QStringLiteral("4800,n,8,2"));
    QTRY_COMPARE_WITH_TIMEOUT(lineSpeed(*m_pty), speed_t(B4800), waitMs);

    // The settings text is still checked, and a refused one changes nothing.
    QCOMPARE(refusal(m_port->setSettings(QStringLiteral("9600,N,4,1"))),
             QStringLiteral("The data bits \"4\" in the port settings \"9600,N,4,1\" are not "
                            "supported: use 5, 6, 7 or 8."));
    QCOMPARE(m_port->settings(), QStringLiteral("4800,n,8,2"));
}

void tst_NetworkPort::rawTcpLeavesTheLineToTheServer()
{
    serve(Protocol::RawTcp);
    QVERIFY(m_port->setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(openAndWait(*m_port));
    QVERIFY(m_port->setSettings(QStringLiteral("4800,E,7,1")));
    QCOMPARE(m_port->settings(), QStringLiteral("4800,e,7,1"));
    QCOMPARE(refusal(m_port->setSettings(QStringLiteral("4800,X,7,1"))).left(22),
             QStringLiteral("The parity \"X\" in the "));

    // After a round trip every byte sent before it has passed the server: the line
    // keeps the speed of the server's configuration.
    QVERIFY(m_port->write("ping"));
    QCOMPARE(m_pty->waitForBytes(4, waitMs), QByteArray("ping"));
    QCOMPARE(lineSpeed(*m_pty), speed_t(B19200));
}

void tst_NetworkPort::openFailures_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");

    const QString refused = QStringLiteral("rfc2217://127.0.0.1:%1").arg(closedPort());
    QTest::newRow("nothing listens") << refused << ": connection refused.";
    QTest::newRow("raw tcp, nothing listens")
        << QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort()) << ": connection refused.";
    // .invalid never resolves (RFC 2606).
    QTest::newRow("no such host") << "rfc2217://qvt-no-such-server.invalid:2217"
                                  << ": host not found.";
    QTest::newRow("mapped by hand, no TCP port")
        << "tcp://server"
        << ". The port address \"tcp://server\" gives no TCP port: add it after the host, as "
           "in tcp://HOST:PORT, with PORT from 1 to 65535.";
}

void tst_NetworkPort::openFailures()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);
    m_settings->mapPort(portNumber, address);

    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);
    QCOMPARE(refusal(openAndWait(*m_port)),
             QStringLiteral("Cannot open port 3 (%1)%2").arg(address, reason));
    QVERIFY(!m_port->isOpen());
    QCOMPARE(lost.count(), 0);
}

void tst_NetworkPort::serverThatNeverAnswersTimesOut()
{
    FullListener silent;
    QVERIFY(silent.port() != 0);
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(silent.port());
    m_settings->mapPort(portNumber, address);

    // The event loop turns while the port waits: a timer of the window's still fires.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(100);
    QCOMPARE(refusal(openAndWait(*m_port)),
             QStringLiteral("Cannot open port 3 (%1): timed out (no connection within %2 "
                            "seconds).")
                 .arg(address)
                 .arg(NetworkLink::connectTimeoutMs / 1000));
    QVERIFY(!m_port->isOpen());
    QVERIFY2(ticks > 0, "the event loop stood still while the port opened");
    // The address is not left held.
    QVERIFY(!QFile::exists(NetworkLink::lockPath(QStringLiteral("127.0.0.1"), silent.port())));
}

void tst_NetworkPort::serverThatClosesAtOnceCannotBeOpened_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("said"); // what the server sends before it closes
    QTest::newRow("rfc2217") << "rfc2217" << QByteArray();
    QTest::newRow("raw tcp") << "tcp" << QByteArray();
    QTest::newRow("raw tcp, a busy server's words first")
        << "tcp" << QByteArray("Port already in use\r\n");
}

// A server busy with another client, or that takes none, closes each connection as it
// comes: a port that cannot be opened, whatever the scheme, never one opened and lost.
void tst_NetworkPort::serverThatClosesAtOnceCannotBeOpened()
{
    QFETCH(QString, scheme);
    QFETCH(QByteArray, said);
    QTcpServer closer;
    QVERIFY(closer.listen(QHostAddress::LocalHost));
    connect(&closer, &QTcpServer::newConnection, this, [&closer, said] {
        while (QTcpSocket *client = closer.nextPendingConnection()) {
            client->write(said);
            client->disconnectFromHost();
        }
    });
    const QString address =
        QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(closer.serverPort());
    m_settings->mapPort(portNumber, address);
    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);

    QCOMPARE(
        refusal(openAndWait(*m_port)),
        QStringLiteral("Cannot open port 3 (%1): the server closed the connection.").arg(address));
    QVERIFY(!m_port->isOpen());
    QCOMPARE(lost.count(), 0);
}

void tst_NetworkPort::closeCancelsAnOpeningSilently()
{
    const quint16 port = closedPort();
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    m_settings->mapPort(portNumber, address);
    QList<Result<>> told;
    connect(m_port.get(), &SerialPort::openFinished, this,
            [&told](const Result<> &outcome) { told.append(outcome); });

    m_port->open();
    QVERIFY(m_port->isOpening());
    m_port->close();
    QVERIFY(!m_port->isOpening());
    QVERIFY(!QFile::exists(NetworkLink::lockPath(QStringLiteral("127.0.0.1"), port)));

    // The next opening's refusal is the only outcome heard.
    QCOMPARE(refusal(openAndWait(*m_port)),
             QStringLiteral("Cannot open port 3 (%1): connection refused.").arg(address));
    QCOMPARE(told.size(), 1);
}

void tst_NetworkPort::addressHeldTwice()
{
    serve(Protocol::Rfc2217);
    QVERIFY(openAndWait(*m_port));

    SerialPort other;
    QVERIFY(other.setPortNumber(portNumber));
    QCOMPARE(refusal(openAndWait(other)),
             QStringLiteral("Cannot open port 3 (%1): the port is in use by another program.")
                 .arg(m_server->address()));
    QVERIFY(!other.isOpen());

    // The same address given alone is the same line.
    SerialPort alone;
    QVERIFY(alone.setPortAddress(m_server->address()));
    QCOMPARE(refusal(openAndWait(alone)),
             QStringLiteral("Cannot open port %1: the port is in use by another program.")
                 .arg(m_server->address()));

    // The holder is untouched, and once it lets go the port can be had.
    m_pty->write("still here");
    QCOMPARE(waitForInput(*m_port, 10, waitMs), QByteArray("still here"));
    m_port->close();
    QVERIFY(openAndWait(other));
}

// Two lines of one serial device server are two ports of one host: each is held alone,
// and holding one never turns the other away.
void tst_NetworkPort::linesOfOneServerAreHeldApart()
{
    std::array<QTcpServer, 2> lines;
    std::array<SerialPort, 2> ports;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QVERIFY(lines.at(i).listen(QHostAddress::LocalHost, 0));
        QVERIFY(ports.at(i).setPortAddress(
            QStringLiteral("tcp://127.0.0.1:%1").arg(lines.at(i).serverPort())));
    }
    QVERIFY(openAndWait(ports.at(0)));
    QVERIFY(openAndWait(ports.at(1)));
    QVERIFY(ports.at(0).isOpen());
}

// An address whose name gives two endpoints takes the locks of both or of neither: a
// lock refused on the second leaves the first one free for anyone else.
void tst_NetworkPort::aRefusedLockHoldsNothing()
{
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString first = folder.filePath(QStringLiteral("first.lock"));
    const QString second = folder.filePath(QStringLiteral("second.lock"));

    EndpointLock holder;
    QCOMPARE(holder.take({second}), EndpointLock::Outcome::Taken);
    EndpointLock both;
    QCOMPARE(both.take({first, second}), EndpointLock::Outcome::Held);
    EndpointLock other;
    QCOMPARE(other.take({first}), EndpointLock::Outcome::Taken);
}

// A link put where a lock file goes (the lock folder is everybody's) is never followed:
// the lock is refused, and what the link points at stays as it is.
void tst_NetworkPort::aLockFileIsNeverALink()
{
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("target"));
    QFile targetFile(target);
    QVERIFY(targetFile.open(QIODevice::WriteOnly));
    targetFile.close();
    const QString link = folder.filePath(QStringLiteral("link.lock"));
    QVERIFY(QFile::link(target, link));
    EndpointLock linked;
    QCOMPARE(linked.take({link}), EndpointLock::Outcome::Refused);
    QCOMPARE(linked.failedPath(), link);
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFile::exists(target));
}

void tst_NetworkPort::serverKilledIsALostConnectionAndComesBack()
{
    serve(Protocol::Rfc2217);
    QVERIFY(m_port->setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(openAndWait(*m_port));
    PortWatcher watcher(*m_port);
    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);
    QSignalSpy reopened(&watcher, &PortWatcher::reopened);

    m_server->kill();
    QTRY_VERIFY_WITH_TIMEOUT(!m_port->isOpen(), waitMs);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(spiedFailure(lost.at(0).at(0)).message(),
             QStringLiteral("The connection to port 3 (%1) was lost: the server closed the "
                            "connection. The port has been closed.")
                 .arg(m_server->address()));
    QVERIFY(watcher.isWatching());
    QCOMPARE(watcher.device(), m_server->address());
    // Refused while the server is away: tried again, quietly, and still watched. The
    // try's end is waited for, as opening a network line takes a while.
    QSignalSpy refused(&watcher, &PortWatcher::reopenFailed);
    watcher.check();
    QVERIFY(refused.wait(waitMs));
    QVERIFY(!m_port->isOpen());
    QVERIFY(watcher.isWatching());
    QCOMPARE(reopened.count(), 0);
    QCOMPARE(lost.count(), 1);

    QVERIFY2(m_server->restart(), qPrintable(m_server->failure()));
    QVERIFY(reopened.wait(waitMs));
    QVERIFY(m_port->isOpen());
    QVERIFY(!watcher.isWatching());
    // With the settings it had.
    QCOMPARE(lineSpeed(*m_pty), speed_t(B9600));
    QVERIFY(m_port->write("back"));
    QCOMPARE(m_pty->waitForBytes(4, waitMs), QByteArray("back"));
    // And what the line brings reaches the port through the new connection.
    QCOMPARE(m_pty->write("up"), 2);
    QCOMPARE(waitForInput(*m_port, 2, waitMs), QByteArray("up"));
}

// A server switched off behind a router: the connection stays open and nothing more
// comes. An idle server is asked now and then, and its answers keep the link; once
// nothing passes, the link is lost within its bound, as a pulled cable.
void tst_NetworkPort::aServerThatFallsSilentIsALostConnection()
{
    serve(Protocol::Rfc2217);
    Relay relay(QHostAddress::LocalHost, m_server->port());
    QVERIFY(relay.port() != 0);
    const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(relay.port());
    m_settings->mapPort(portNumber, address);
    QVERIFY(openAndWait(*m_port));
    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);

    TelnetCodec asking;
    const QByteArray question = asking.probe();
    const auto asked = [&relay, &question] { return relay.fromClient().count(question); };
    const int patienceMs = NetworkLink::quietBeforeQuestionMs + NetworkLink::questionAnswerMs;
    // Asked twice: the answer to the first one kept the link open past the bound that a
    // question with no answer has.
    QTRY_VERIFY_WITH_TIMEOUT(asked() >= 2, 2 * patienceMs + waitMs);
    QVERIFY(m_port->isOpen());
    QCOMPARE(lost.count(), 0);

    relay.freeze();
    QTRY_VERIFY_WITH_TIMEOUT(!m_port->isOpen(), patienceMs + waitMs);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(spiedFailure(lost.at(0).at(0)).message(),
             QStringLiteral("The connection to port 3 (%1) was lost: the server stopped "
                            "answering (nothing came within %2 seconds of a question). The port "
                            "has been closed.")
                 .arg(address)
                 .arg(NetworkLink::questionAnswerMs / 1000));
}

// The server's port is taken by one that never accepts: each look of the watch waits
// the whole bound, and a look that comes due meanwhile starts nothing.
void tst_NetworkPort::aLookUnderWayIsNotStartedTwice()
{
    serve(Protocol::RawTcp);
    QVERIFY(openAndWait(*m_port));
    PortWatcher watcher(*m_port);
    QSignalSpy failed(&watcher, &PortWatcher::reopenFailed);
    m_server->kill();
    QTRY_VERIFY_WITH_TIMEOUT(watcher.isWatching(), waitMs);
    const FullListener silent(m_server->port());
    QCOMPARE(silent.port(), m_server->port());

    watcher.check();
    QVERIFY(m_port->isOpening());
    watcher.check();
    const QString timedOut = QStringLiteral("Cannot open port 3 (%1): timed out (no connection "
                                            "within %2 seconds).")
                                 .arg(m_server->address())
                                 .arg(NetworkLink::connectTimeoutMs / 1000);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !failed.isEmpty() &&
                   spiedFailure(failed.constLast().constFirst()).message() == timedOut;
        },
        3 * NetworkLink::connectTimeoutMs));
    // Whatever else a look told (a refusal before the listener took the port), none was
    // refused for an opening already under way.
    for (const QList<QVariant> &failure : std::as_const(failed))
        QVERIFY2(
            !spiedFailure(failure.constFirst()).message().contains(QLatin1String("being opened")),
            qPrintable(spiedFailure(failure.constFirst()).message()));
    watcher.stop();
}

// Over rfc2217:// nothing opens until the server has shown that it speaks RFC 2217 and
// has put the settings asked for in force; the failure says what the server did.
void tst_NetworkPort::serversThatDoNotTakeTheSettings_data()
{
    QTest::addColumn<QByteArray>("greeting"); // of a server of the test's own
    QTest::addColumn<bool>("ser2net");        // else ser2net, serving as protocol says
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<QString>("reason"); // %1: the address as tcp://

    const QString notRfc2217 =
        QStringLiteral("the server did not answer as an RFC 2217 server within %1 seconds. If "
                       "it passes the bytes alone, use %2 instead")
            .arg(NetworkLink::optionAnswerMs / 1000);
    const QString comPortRefused =
        QStringLiteral("the server refused RFC 2217's COM-PORT-OPTION: the settings "
                       "19200,n,8,1 cannot reach the line");
    const QByteArray none;

    QTest::newRow("a raw TCP server (ser2net's tcp accepter)")
        << none << true << Protocol::RawTcp << notRfc2217;
    QTest::newRow("Telnet without RFC 2217 (ser2net's telnet accepter)")
        << none << true << Protocol::TelnetOnly << comPortRefused;
    QTest::newRow("answers nothing") << none << false << Protocol::Rfc2217 << notRfc2217;
    QTest::newRow("refuses every option")
        << telnet({iac, TelnetCodec::wont, TelnetCodec::binaryOption, iac, TelnetCodec::dont,
                   TelnetCodec::binaryOption, iac, TelnetCodec::dont,
                   TelnetCodec::suppressGoAheadOption, iac, TelnetCodec::wont,
                   TelnetCodec::suppressGoAheadOption, iac, TelnetCodec::dont, comPort})
        << false << Protocol::Rfc2217 << comPortRefused;
    QTest::newRow("asks for an option the client lacks, refuses COM-PORT-OPTION")
        << telnet({iac, TelnetCodec::doCommand, TelnetCodec::echoOption, iac, TelnetCodec::dont,
                   comPort})
        << false << Protocol::Rfc2217 << comPortRefused;
    QTest::newRow("speaks Telnet, never answers COM-PORT-OPTION")
        << telnet({iac, TelnetCodec::doCommand, TelnetCodec::suppressGoAheadOption, iac,
                   TelnetCodec::will, TelnetCodec::suppressGoAheadOption})
        << false << Protocol::Rfc2217
        << QStringLiteral("the server did not take up RFC 2217's COM-PORT-OPTION within %1 "
                          "seconds: the settings 19200,n,8,1 cannot reach the line")
               .arg(NetworkLink::optionAnswerMs / 1000);
    QTest::newRow("sets other settings")
        << agreement() + confirmation(9600, 3) << false << Protocol::Rfc2217
        << QStringLiteral("the server set the speed to 9600, "
                          "not 19200, and the parity to even, "
                          "not none");
    QTest::newRow("confirms no setting")
        << agreement() << false << Protocol::Rfc2217
        << QStringLiteral("the server did not confirm the speed, the data bits, the parity, "
                          "the stop bits and the flow control within %1 seconds")
               .arg(NetworkLink::optionAnswerMs / 1000);
}

void tst_NetworkPort::serversThatDoNotTakeTheSettings()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, ser2net);
    QFETCH(Protocol, protocol);
    QFETCH(QString, reason);

    std::unique_ptr<ScriptedServer> scripted;
    quint16 tcpPort = 0;
    if (ser2net) {
        serve(protocol);
        tcpPort = m_server->port();
    } else {
        scripted = std::make_unique<ScriptedServer>(greeting);
        tcpPort = scripted->port();
    }
    const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(tcpPort);
    m_settings->mapPort(portNumber, address);
    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);

    QCOMPARE(refusal(openAndWait(*m_port)),
             QStringLiteral("Cannot open port 3 (%1): %2.")
                 .arg(address, reason.arg(QStringLiteral("tcp://127.0.0.1:%1").arg(tcpPort))));
    QVERIFY(!m_port->isOpen());
    QCOMPARE(lost.count(), 0);
    if (ser2net && protocol == Protocol::RawTcp) {
        // What reached the terminal through the raw server: the opening's offers, and
        // no NUL among them, which the terminal would take for the end of a list.
        QCOMPARE(m_pty->readAll().toHex(' '), QByteArray("ff fb 03 ff fd 03 ff fb 2c"));
    }
}

void tst_NetworkPort::telnetFromAServerOfOurOwn_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("answer"); // what the client must have said to it

    // The client's own offers, BINARY among them once the server has spoken Telnet.
    QTest::newRow("agrees and confirms")
        << agreement() + confirmation()
        << telnet({iac, TelnetCodec::will, TelnetCodec::binaryOption});
    QTest::newRow("asks for an option the client lacks")
        << telnet({iac, TelnetCodec::doCommand, TelnetCodec::echoOption}) + agreement() +
               confirmation()
        << telnet({iac, TelnetCodec::wont, TelnetCodec::echoOption});
}

void tst_NetworkPort::telnetFromAServerOfOurOwn()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, answer);
    ScriptedServer server(greeting);
    m_settings->mapPort(portNumber, server.address());
    QVERIFY2(openAndWait(*m_port), qPrintable(refusal(openAndWait(*m_port))));
    QTRY_VERIFY_WITH_TIMEOUT(server.received().contains(answer), waitMs);

    // IAC in the data goes out doubled.
    server.received().clear();
    QVERIFY(m_port->write("a\xFF"
                          "b"));
    QTRY_COMPARE_WITH_TIMEOUT(server.received(),
                              QByteArray("a\xFF\xFF"
                                         "b"),
                              waitMs);

    // A doubled IAC cut between two reads is one data byte: "x" comes alone while the
    // first IAC waits for its partner.
    server.send("x\xFF");
    QCOMPARE(waitForInput(*m_port, 1, waitMs), QByteArray("x"));
    server.send("\xFFy");
    QCOMPARE(waitForInput(*m_port, 2, waitMs), QByteArray("\xFFy"));
    QVERIFY(m_port->isOpen());
}

void tst_NetworkPort::lineFaultsTheServerReports()
{
    // The server agrees to the options and confirms the settings 19200,n,8,1, no flow
    // control.
    ScriptedServer server(agreement() + confirmation());
    m_settings->mapPort(portNumber, server.address());
    QVERIFY(openAndWait(*m_port));

    QList<LineError> errors;
    connect(m_port.get(), &SerialPort::lineError, this,
            [&errors](LineError error) { errors << error; });
    // NOTIFY-LINESTATE (106) with framing (0x08), cut in two reads by the data around it.
    server.send("A" + telnet({iac, TelnetCodec::sb, comPort}));
    QCOMPARE(waitForInput(*m_port, 1, waitMs), QByteArray("A"));
    server.send(telnet({106, 0x08, iac, TelnetCodec::se}) + "B");
    QCOMPARE(waitForInput(*m_port, 1, waitMs), QByteArray("B"));
    QTRY_COMPARE_WITH_TIMEOUT(errors, QList<LineError>{LineError::Framing}, waitMs);
    // Parity and break together.
    server.send(telnet({iac, TelnetCodec::sb, comPort, 106, 0x04 | 0x10, iac, TelnetCodec::se}) +
                "C");
    QCOMPARE(waitForInput(*m_port, 1, waitMs), QByteArray("C"));
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 3, waitMs);
    QVERIFY(errors.contains(LineError::Parity));
    QVERIFY(errors.contains(LineError::Break));
}

// New settings on an open line that the server puts in force otherwise: the line no
// longer runs as the user asked, and the link is given up as a lost one, saying why.
void tst_NetworkPort::settingsTheServerChangesOnAnOpenLine()
{
    ScriptedServer server(agreement() + confirmation());
    m_settings->mapPort(portNumber, server.address());
    QVERIFY(openAndWait(*m_port));
    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);

    QVERIFY(m_port->setSettings(QStringLiteral("9600,N,8,1")));
    server.send(confirmation(4800));

    QTRY_VERIFY_WITH_TIMEOUT(!m_port->isOpen(), waitMs);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(spiedFailure(lost.at(0).at(0)).message(),
             QStringLiteral("The connection to port 3 (%1) was lost: the server set the speed to "
                            "4800, not 9600. The port has been closed.")
                 .arg(server.address()));
}

// The terminal may start an upload while the options settle: what it sent then is
// delivered once the port is open, before anything that follows.
void tst_NetworkPort::bytesWhileOptionsSettleAreDelivered_data()
{
    QTest::addColumn<QByteArray>("early");
    QTest::newRow("an upload begun") << QByteArray("\x02"
                                                   "0001\r\n");
    // As much as is held while the options settle, and no more: the opening goes on.
    QTest::newRow("all that is held") << QByteArray(NetworkLink::mostHeldBytes, 'D');
}

void tst_NetworkPort::bytesWhileOptionsSettleAreDelivered()
{
    QFETCH(const QByteArray, early);
    ScriptedServer server(early + agreement() + confirmation());
    m_settings->mapPort(portNumber, server.address());
    QList<QByteArray> chunks;
    connect(m_port.get(), &SerialPort::dataReceived, this,
            [&chunks](const QByteArray &bytes) { chunks.append(bytes); });

    QVERIFY(openAndWait(*m_port));
    QTRY_COMPARE_WITH_TIMEOUT(chunks.join(), early, waitMs);
    server.send("0002\r\n\x01");
    QTRY_COMPARE_WITH_TIMEOUT(chunks.join(), early + "0002\r\n\x01", waitMs);
}

// A server that misbehaves without end: a subnegotiation that never ends, or options
// offered again after every answer. Past a cap the link is given up, saying why, while
// it opens or once it is open.
void tst_NetworkPort::telnetWithoutEnd_data()
{
    QTest::addColumn<QByteArray>("endless");
    QTest::addColumn<bool>("whileOpening");
    QTest::addColumn<QString>("reason");

    const QByteArray subnegotiation = telnet({iac, TelnetCodec::sb, comPort, 106}) +
                                      QByteArray(TelnetCodec::longestSubnegotiation + 1, 'x');
    const QString tooLong = QStringLiteral("the server sent a Telnet subnegotiation longer than "
                                           "%1 bytes")
                                .arg(TelnetCodec::longestSubnegotiation);
    const QByteArray reoffer = telnet({iac, TelnetCodec::wont, TelnetCodec::suppressGoAheadOption,
                                       iac, TelnetCodec::will, TelnetCodec::suppressGoAheadOption});
    const QString unsettled = QStringLiteral("the server's Telnet option requests did not settle "
                                             "(more than %1)")
                                  .arg(TelnetCodec::mostOptionRequests);

    QTest::newRow("subnegotiation without end, while open") << subnegotiation << false << tooLong;
    QTest::newRow("subnegotiation without end, while opening") << subnegotiation << true << tooLong;
    QTest::newRow("options offered again after every answer, while open")
        << reoffer << false << unsettled;
    QTest::newRow("options offered again after every answer, while opening")
        << reoffer << true << unsettled;
    QTest::newRow("data without end, while opening")
        << QByteArray(NetworkLink::mostHeldBytes + 1, 'D') << true
        << QStringLiteral("the server sent more than %1 bytes before its options settled")
               .arg(NetworkLink::mostHeldBytes);
}

void tst_NetworkPort::telnetWithoutEnd()
{
    QFETCH(QByteArray, endless);
    QFETCH(bool, whileOpening);
    QFETCH(QString, reason);

    ScriptedServer server(whileOpening ? endless : agreement() + confirmation());
    server.setAnswer(endless);
    m_settings->mapPort(portNumber, server.address());
    if (whileOpening) {
        QCOMPARE(refusal(openAndWait(*m_port)),
                 QStringLiteral("Cannot open port 3 (%1): %2.").arg(server.address(), reason));
        return;
    }
    QVERIFY(openAndWait(*m_port));
    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);
    server.send(endless);
    QTRY_VERIFY_WITH_TIMEOUT(!m_port->isOpen(), waitMs);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(spiedFailure(lost.at(0).at(0)).message(),
             QStringLiteral("The connection to port 3 (%1) was lost: %2. The port has been "
                            "closed.")
                 .arg(server.address(), reason));
}

QTEST_GUILESS_MAIN(tst_NetworkPort)
#include "tst_networkport.moc"
