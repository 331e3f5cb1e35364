// The Telnet codec and the test fixture against a real serial device server: ser2net
// serving a pty's slave, the test at the pty's master and at a TCP socket.

#include "PseudoTerminal.h"
#include "Ser2Net.h"
#include "TelnetEvents.h"
#include "serial/TelnetCodec.h"

#include <QTcpSocket>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int waitMs = 10000;

// Every byte value twice, 0xFF next to 0x00 and CR next to NUL among them.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes + bytes;
}

// A TCP connection to the server, with what came from it kept.
class Connection : public QObject
{
public:
    // A raw connection keeps the bytes as they come; a Telnet one decodes them and
    // sends the codec's replies.
    explicit Connection(bool telnet) : m_telnet(telnet)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, &Connection::readIncoming);
    }

    bool open(const Ser2Net &server)
    {
        m_socket.connectToHost(server.host(), server.port());
        return m_socket.waitForConnected(waitMs);
    }

    QTcpSocket &socket() { return m_socket; }
    TelnetCodec &codec() { return m_codec; }
    QList<TelnetCodec::Event> &events() { return m_events; }

    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    void sendData(const QByteArray &data) { send(m_telnet ? TelnetCodec::encode(data) : data); }

    // Waits until n data bytes came; returns them (fewer on timeout).
    QByteArray waitForData(qsizetype n)
    {
        (void)QTest::qWaitFor([&] { return m_data.size() >= n; }, waitMs);
        const QByteArray data = m_data.left(n);
        m_data.remove(0, data.size());
        return data;
    }

    bool waitForClosed()
    {
        return QTest::qWaitFor(
            [&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
    }

private:
    void readIncoming()
    {
        const QByteArray bytes = m_socket.readAll();
        if (!m_telnet) {
            m_data += bytes;
            return;
        }
        const TelnetCodec::Decoded decoded = m_codec.decode(bytes);
        m_data += decoded.data;
        m_events += decoded.events;
        if (!decoded.replies.isEmpty())
            send(decoded.replies);
    }

    bool m_telnet = false;
    QTcpSocket m_socket;
    TelnetCodec m_codec;
    QByteArray m_data;
    QList<TelnetCodec::Event> m_events;
};

// Waits until n bytes came out of the pty's master; returns them (fewer on timeout).
QByteArray waitForMaster(PseudoTerminal &pty, qsizetype n)
{
    QByteArray bytes;
    (void)QTest::qWaitFor(
        [&] {
            bytes += pty.readAvailable();
            return bytes.size() >= n;
        },
        waitMs);
    return bytes;
}

// The line settings of the pty as its slave has them now.
termios slaveSettings(const PseudoTerminal &pty)
{
    termios settings{};
    const int fd = ::open(pty.slavePath().toLocal8Bit().constData(),
                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        tcgetattr(fd, &settings);
        ::close(fd);
    }
    return settings;
}

SerialSettings settingsFrom(const QString &text)
{
    return parseSerialSettings(text).value();
}

QStringList described(const QList<TelnetCodec::Event> &events, TelnetCodec::Event::Kind kind)
{
    QStringList texts;
    for (const TelnetCodec::Event &event : events) {
        if (event.kind == kind)
            texts.append(describe(event));
    }
    return texts;
}

} // namespace

class tst_Ser2Net : public QObject
{
    Q_OBJECT

private slots:
    void rawTcpPassesEveryByte();
    void rfc2217SetsTheLine();
    void killedAndStartedAgain();
};

void tst_Ser2Net::rawTcpPassesEveryByte()
{
    PseudoTerminal pty;
    Ser2Net server(pty.slavePath(), Ser2Net::Protocol::RawTcp);
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QCOMPARE(server.address(), QStringLiteral("tcp://127.0.0.1:%1").arg(server.port()));
    Connection connection(false);
    QVERIFY(connection.open(server));

    const QByteArray bytes = everyByte();
    connection.sendData(bytes);
    QCOMPARE(waitForMaster(pty, bytes.size()).toHex(' '), bytes.toHex(' '));
    // ser2net has the device open now, and runs without locking it.
    QCOMPARE(server.lockFilesHeld(), QStringList());

    QCOMPARE(pty.write(bytes), bytes.size());
    QCOMPARE(connection.waitForData(bytes.size()).toHex(' '), bytes.toHex(' '));
}

void tst_Ser2Net::rfc2217SetsTheLine()
{
    PseudoTerminal pty;
    Ser2Net server(pty.slavePath(), Ser2Net::Protocol::Rfc2217);
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Connection connection(true);
    QVERIFY(connection.open(server));
    TelnetCodec &codec = connection.codec();
    connection.send(codec.start());
    connection.send(
        codec.requestSettings(settingsFrom("9600,E,7,2"), TelnetCodec::FlowControl::XOnXOff));

    // The held requests go out with the agreement; ser2net answers each of them.
    QVERIFY(QTest::qWaitFor([&] { return !codec.awaitingOptions(); }, waitMs));
    QVERIFY(QTest::qWaitFor([&] { return codec.unconfirmed().isEmpty(); }, waitMs));
    // Every setting answered (none left unconfirmed), each with the value asked.
    using Kind = TelnetCodec::Event::Kind;
    QCOMPARE(described(connection.events(), Kind::Differs), QStringList());
    QVERIFY(codec.isEnabled(TelnetCodec::Side::Client, TelnetCodec::binaryOption));
    QVERIFY(codec.isEnabled(TelnetCodec::Side::Server, TelnetCodec::binaryOption));

    termios line = slaveSettings(pty);
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(cfgetispeed(&line), speed_t(B9600));
    QVERIFY(line.c_cflag & CSTOPB);
    QVERIFY(line.c_iflag & IXON);
    QVERIFY(line.c_iflag & IXOFF);
    QVERIFY(!(line.c_cflag & CRTSCTS));
    // A pty keeps 8 data bits and no parity whatever is asked (Linux sets them on every
    // change): ser2net's confirmation of 7 and even is all a pty can show of them.
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(!(line.c_cflag & PARENB));

    connection.events().clear();
    connection.send(
        codec.requestSettings(settingsFrom("19200,N,8,1"), TelnetCodec::FlowControl::RtsCts));
    QVERIFY(QTest::qWaitFor([&] { return codec.unconfirmed().isEmpty(); }, waitMs));
    QCOMPARE(described(connection.events(), Kind::Differs), QStringList());
    line = slaveSettings(pty);
    QCOMPARE(cfgetospeed(&line), speed_t(B19200));
    QVERIFY(!(line.c_cflag & CSTOPB));
    QVERIFY(line.c_cflag & CRTSCTS);
    QVERIFY(!(line.c_iflag & IXON));
    QCOMPARE(described(connection.events(), Kind::LineFault), QStringList());

    // The data, 0xFF and CR NUL among it, unchanged both ways.
    const QByteArray bytes = everyByte();
    connection.sendData(bytes);
    QCOMPARE(waitForMaster(pty, bytes.size()).toHex(' '), bytes.toHex(' '));
    QCOMPARE(pty.write(bytes), bytes.size());
    QCOMPARE(connection.waitForData(bytes.size()).toHex(' '), bytes.toHex(' '));
}

void tst_Ser2Net::killedAndStartedAgain()
{
    PseudoTerminal pty;
    Ser2Net server(pty.slavePath(), Ser2Net::Protocol::Rfc2217);
    QVERIFY2(server.start(), qPrintable(server.failure()));
    const quint16 port = server.port();
    {
        Connection connection(true);
        QVERIFY(connection.open(server));
        connection.send(connection.codec().start());
        connection.sendData("before");
        QCOMPARE(waitForMaster(pty, 6), QByteArray("before"));

        server.kill();
        QVERIFY(!server.isRunning());
        QVERIFY(connection.waitForClosed());
    }

    QVERIFY2(server.restart(), qPrintable(server.failure()));
    QCOMPARE(server.port(), port);
    Connection again(true);
    QVERIFY(again.open(server));
    again.send(again.codec().start());
    again.sendData("after");
    QCOMPARE(waitForMaster(pty, 5), QByteArray("after"));
    QCOMPARE(pty.write("\xFF back"), 6);
    QCOMPARE(again.waitForData(6), QByteArray("\xFF back"));
}

QTEST_GUILESS_MAIN(tst_Ser2Net)
#include "tst_ser2net.moc"
