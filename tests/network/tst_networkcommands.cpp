// send and receive as a script runs them, with the terminal simulator behind ser2net:
// through RFC 2217 and raw TCP, by address and by a mapped port number, records holding
// 0xFF, the failures and exit statuses of a port that cannot be opened, and a server
// killed under a download and under receive's wait.

#include "BuiltProgram.h"
#include "FullListener.h"
#include "LoggedTraffic.h"
#include "OutputLines.h"
#include "PortOpening.h"
#include "ProcessEnd.h"
#include "QvtTerminal.h"
#include "Ser2Net.h"
#include "TestSettings.h"
#include "serial/NetworkLink.h"
#include "serial/SerialPort.h"
#include "transfer/ListSaver.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int portNumber = 3;
// Generous: the sanitizer build on a loaded machine starts slowly.
constexpr int processTimeoutMs = 60000;
// A server that chatters sends a byte this often: well inside the quiet a list waits for
// before its first record, even on a loaded machine.
constexpr int chatterMs = 20;

using ServerProtocol = Ser2Net::Protocol;

const QString successful = QStringLiteral("Download Successful!");
const QString failure = QStringLiteral("Download list failure, please try again!");

quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// Records as a list file holds them, one a line; 0xFF is the Latin-1 "ÿ", which a list
// may hold like any byte but NUL.
QByteArray listOf(const QList<QByteArray> &records)
{
    return records.join("\r\n") + "\r\n";
}

const QList<QByteArray> recordsWithIac{"0001",
                                       "AB\xFF"
                                       "CD",
                                       "\xFF\xFF",
                                       "\xFF",
                                       "12 34",
                                       "ABCDEFGHIJKLMNO\xFF"};

// A line on the loopback that chatters: once a client is there it gets a byte every
// chatterMs, from a thread of its own so that the test's event loop, however loaded,
// never leaves a gap long enough to pass for quiet. What the client sends is kept.
class ChatteringLine
{
public:
    ChatteringLine()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own
        auto *const any = reinterpret_cast<sockaddr *>(&address);
        if (m_listener < 0 || ::bind(m_listener, any, size) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, any, &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ChatteringLine()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    ChatteringLine(const ChatteringLine &) = delete;
    ChatteringLine &operator=(const ChatteringLine &) = delete;

    quint16 port() const { return m_port; }
    int chattered() const { return m_chattered; }
    QByteArray received() const
    {
        const std::lock_guard locked(m_lock);
        return m_received;
    }
    // Drops the line after this many bytes of chatter, or once the client said anything.
    void dropAfter(int bytes) { m_dropAfter = bytes; }

private:
    void run()
    {
        const int line = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (line < 0)
            return;
        // Each byte on its own, as soon as written: Nagle's wait for the client's
        // delayed acknowledgement would bunch them up with gaps between.
        const int noDelay = 1;
        ::setsockopt(line, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        m_chattering = true;
        while (!m_stop) {
            std::array<char, 256> bytes{};
            const ssize_t n = ::recv(line, bytes.data(), bytes.size(), MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0) {
                const std::lock_guard locked(m_lock);
                m_received.append(bytes.data(), n);
                // Whatever the client says ends the chatter: a chatter byte after a
                // record would be a wrong reply to it.
                m_chattering = false;
            }
            if (m_chattering) {
                if (m_dropAfter > 0 && m_chattered >= m_dropAfter)
                    break;
                if (::send(line, "x", 1, MSG_NOSIGNAL) != 1)
                    break;
                ++m_chattered;
            } else if (m_dropAfter > 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(chatterMs));
        }
        m_chattering = false;
        ::close(line);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_chattering = false;
    std::atomic<int> m_chattered = 0;
    std::atomic<int> m_dropAfter = 0;
    mutable std::mutex m_lock;
    QByteArray m_received;
};

} // namespace

class tst_NetworkCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void send_data();
    void send();
    void receive_data();
    void receive();
    void portFailures_data();
    void portFailures();
    void serverKilledDuringSend();
    void receiveWaitsThroughAServerRestart();
    void waitBoundsTheOpeningToo();
    void portsMapsAnAddress_data();
    void portsMapsAnAddress();
    void aReplyBeforeTheFirstRecordNeverCountsForIt_data();
    void aReplyBeforeTheFirstRecordNeverCountsForIt();
    void aSendCutShortWhileTheLineSettles_data();
    void aSendCutShortWhileTheLineSettles();
    void aLineThatNeverFallsQuietHoldsTheListBackForAWhileOnly();

private:
    void serve(ServerProtocol protocol);
    void start(const QStringList &arguments);
    bool finished();
    bool waitForError(const QByteArray &text);
    QString writeList(const QByteArray &contents);

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QvtTerminal> m_terminal;
    std::unique_ptr<Ser2Net> m_server;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_errors;
};

void tst_NetworkCommands::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    // The records of an upload wait after its STX until the program took it alone.
    m_terminal = std::make_unique<QvtTerminal>(QvtTerminalConfig{.holdAfterStx = true});
    m_process = std::make_unique<QProcess>();
    m_errors.clear();
}

void tst_NetworkCommands::cleanup()
{
    stopIfRunning(*m_process);
    m_process.reset();
    m_server.reset();
    m_terminal.reset();
    m_files.reset();
    m_settings.reset();
}

void tst_NetworkCommands::serve(ServerProtocol protocol)
{
    m_server = std::make_unique<Ser2Net>(m_terminal->slavePath(), protocol);
    QVERIFY2(m_server->start(), qPrintable(m_server->failure()));
    m_settings->mapPort(portNumber, m_server->address());
}

void tst_NetworkCommands::start(const QStringList &arguments)
{
    m_process->start(builtProgram(QVT_PROGRAM), arguments);
}

bool tst_NetworkCommands::finished()
{
    const bool ended = endedNormally(*m_process, processTimeoutMs);
    m_errors += m_process->readAllStandardError();
    return ended;
}

bool tst_NetworkCommands::waitForError(const QByteArray &text)
{
    return waitForStandardError(*m_process, m_errors, text, processTimeoutMs);
}

QString tst_NetworkCommands::writeList(const QByteArray &contents)
{
    QFile file(m_files->filePath(QStringLiteral("list.txt")));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return file.fileName();
}

void tst_NetworkCommands::send_data()
{
    QTest::addColumn<ServerProtocol>("protocol");
    QTest::addColumn<bool>("byNumber"); // --port 3, mapped to the address; else the address

    QTest::newRow("rfc2217, by address") << ServerProtocol::Rfc2217 << false;
    QTest::newRow("raw tcp, by address") << ServerProtocol::RawTcp << false;
    QTest::newRow("rfc2217, by number") << ServerProtocol::Rfc2217 << true;
}

void tst_NetworkCommands::send()
{
    QFETCH(ServerProtocol, protocol);
    QFETCH(bool, byNumber);
    serve(protocol);
    const QString list = writeList(listOf(recordsWithIac));

    start({QStringLiteral("send"), list, QStringLiteral("--port"),
           byNumber ? QString::number(portNumber) : m_server->address()});
    QVERIFY(finished());

    QCOMPARE(messageLines(m_errors), QStringList{successful});
    QCOMPARE(m_process->exitCode(), 0);
    // Each record arrived whole and alone, 0xFF as one byte, then the end marker.
    QCOMPARE(m_terminal->programWrites(), recordsWithIac + QList<QByteArray>{QByteArray(1, '\0')});
    QCOMPARE(m_terminal->records(), recordsWithIac);
}

void tst_NetworkCommands::receive_data()
{
    QTest::addColumn<ServerProtocol>("protocol");
    QTest::newRow("rfc2217") << ServerProtocol::Rfc2217;
    QTest::newRow("raw tcp") << ServerProtocol::RawTcp;
}

void tst_NetworkCommands::receive()
{
    QFETCH(ServerProtocol, protocol);
    serve(protocol);
    m_terminal->setRecords(recordsWithIac);
    const QString out = m_files->filePath(QStringLiteral("received.txt"));
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));

    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QString::number(portNumber),
           QStringLiteral("--wait"), QStringLiteral("60"), QStringLiteral("--log"), log});
    QVERIFY(waitForError("Waiting"));
    QVERIFY(m_terminal->startUpload());
    QVERIFY(waitForLogged(log, "<STX>", processTimeoutMs));
    m_terminal->releaseUpload();
    QVERIFY(finished());

    QCOMPARE(messageLines(m_errors),
             (QStringList{QStringLiteral("Waiting for the terminal to upload on port 3 (%1)...")
                              .arg(m_server->address()),
                          QStringLiteral("Upload is successful!")}));
    QCOMPARE(m_process->exitCode(), 0);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toHex(' '), listOf(recordsWithIac).toHex(' '));
}

void tst_NetworkCommands::portFailures_data()
{
    QTest::addColumn<QString>("port"); // "%1": the address ser2net serves, "%2" by name
    QTest::addColumn<bool>("held");    // the address held open by another program
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString refused = QStringLiteral("rfc2217://127.0.0.1:%1").arg(closedPort());
    QTest::newRow("nothing listens")
        << refused << false << 4
        << QStringLiteral("Cannot open port %1: connection refused.").arg(refused);
    QTest::newRow("no such host")
        << "tcp://qvt-no-such-server.invalid:4001" << false << 4
        << "Cannot open port tcp://qvt-no-such-server.invalid:4001: host not found.";
    QTest::newRow("held by another program")
        << "3" << true << 4 << "Cannot open port 3 (%1): the port is in use by another program.";
    // %2: the same server spelled by its name. Let in, it would interleave its records
    // with the holder's, or have a server cut the holder off mid-list.
    QTest::newRow("held by another program under another spelling")
        << "%2" << true << 4 << "Cannot open port %2: the port is in use by another program.";
    QTest::newRow("not an address")
        << "rfc2217://[::1:2217" << false << 2
        << "qvt-download-list: The IPv6 address in the port address \"rfc2217://[::1:2217\" has "
           "no closing bracket: write it in brackets, for example [::1].";
}

void tst_NetworkCommands::portFailures()
{
    QFETCH(QString, port);
    QFETCH(bool, held);
    QFETCH(int, status);
    QFETCH(QString, message);
    serve(ServerProtocol::Rfc2217);
    SerialPort holder;
    if (held) {
        QVERIFY(holder.setPortNumber(portNumber));
        QVERIFY(openAndWait(holder));
    }
    const QString list = writeList(listOf(recordsWithIac));

    const QString byName = QString(m_server->address())
                               .replace(QLatin1String("127.0.0.1"), QLatin1String("localhost"));
    start({QStringLiteral("send"), list, QStringLiteral("--port"),
           QString(port).replace(QLatin1String("%2"), byName)});
    QVERIFY(finished());

    QCOMPARE(messageLines(m_errors).value(0), QString(message)
                                                  .replace(QLatin1String("%1"), m_server->address())
                                                  .replace(QLatin1String("%2"), byName));
    QCOMPARE(m_process->exitCode(), status);
    QVERIFY(m_terminal->programWrites().isEmpty());
}

void tst_NetworkCommands::serverKilledDuringSend()
{
    serve(ServerProtocol::Rfc2217);
    QList<QByteArray> records;
    for (int i = 1; i <= 2400; ++i)
        records += QByteArray::number(i).rightJustified(6, '0');
    // The server dies as a pulled power cord, in the middle of the list.
    connect(m_terminal.get(), &QvtTerminal::recordStored, this, [this](int number) {
        if (number == 100)
            m_server->kill();
    });
    const QString list = writeList(listOf(records));

    start({QStringLiteral("send"), list, QStringLiteral("--port"), QString::number(portNumber)});
    QVERIFY(finished());

    QCOMPARE(messageLines(m_errors),
             (QStringList{QStringLiteral("The connection to port 3 (%1) was lost: the server "
                                         "closed the connection. The port has been closed.")
                              .arg(m_server->address()),
                          failure}));
    QCOMPARE(m_process->exitCode(), 6);
    QVERIFY(!m_terminal->programWrites().contains(QByteArray(1, '\0')));
}

void tst_NetworkCommands::waitBoundsTheOpeningToo()
{
    // A connection that is never taken: the opening alone would last longer than --wait.
    FullListener silent;
    QVERIFY(silent.port() != 0);
    const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port());
    QVERIFY(NetworkLink::connectTimeoutMs > 1000);

    start({QStringLiteral("receive"), m_files->filePath(QStringLiteral("out.txt")),
           QStringLiteral("--port"), address, QStringLiteral("--wait"), QStringLiteral("1")});
    QVERIFY(finished());

    QCOMPARE(
        messageLines(m_errors),
        QStringList{
            QStringLiteral("Port %1 was not open within 1 second: no upload came.").arg(address)});
    QCOMPARE(m_process->exitCode(), 7);
    QVERIFY(!QFile::exists(m_files->filePath(QStringLiteral("out.txt"))));
}

void tst_NetworkCommands::receiveWaitsThroughAServerRestart()
{
    serve(ServerProtocol::Rfc2217);
    m_terminal->setRecords(recordsWithIac);
    const QString out = m_files->filePath(QStringLiteral("received.txt"));
    const QString log = m_files->filePath(QStringLiteral("traffic.log"));

    start({QStringLiteral("receive"), out, QStringLiteral("--port"), QString::number(portNumber),
           QStringLiteral("--wait"), QStringLiteral("60"), QStringLiteral("--log"), log});
    QVERIFY(waitForError("Waiting for the terminal"));
    m_server->kill();
    QVERIFY(waitForError("Waiting for the device to come back..."));
    QVERIFY2(m_server->restart(), qPrintable(m_server->failure()));
    QVERIFY(waitForError("open again"));

    QVERIFY(m_terminal->startUpload());
    QVERIFY(waitForLogged(log, "<STX>", processTimeoutMs));
    m_terminal->releaseUpload();
    QVERIFY(finished());

    const QString address = m_server->address();
    QCOMPARE(
        messageLines(m_errors),
        (QStringList{
            QStringLiteral("Waiting for the terminal to upload on port 3 (%1)...").arg(address),
            QStringLiteral("The connection to port 3 (%1) was lost: the server closed the "
                           "connection. The port has been closed.")
                .arg(address),
            QStringLiteral("Waiting for the device to come back..."),
            QStringLiteral("Port 3 (%1) is open again. Waiting for the terminal to upload...")
                .arg(address),
            QStringLiteral("Upload is successful!")}));
    QCOMPARE(m_process->exitCode(), 0);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toHex(' '), listOf(recordsWithIac).toHex(' '));
}

void tst_NetworkCommands::portsMapsAnAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");   // on the standard output, or the refusal
    QTest::addColumn<QString>("listed"); // the map's line in ports' listing; empty: none

    // No server needs to answer: an address is taken as written, in its plain form.
    QTest::newRow("rfc2217, name in capitals")
        << "RFC2217://Terminal-Box.Example:2217" << 0
        << "Port 3 is now rfc2217://terminal-box.example:2217, a line on a serial device server."
        << "    3  rfc2217://terminal-box.example:2217  (serial device server, RFC 2217)";
    QTest::newRow("raw tcp, IPv6")
        << "tcp://[::1]:4001" << 0
        << "Port 3 is now tcp://[::1]:4001, a line on a serial device server."
        << "    3  tcp://[::1]:4001  (serial device server, raw TCP)";
    QTest::newRow("unknown scheme")
        << "telnet://box:23" << 2
        << "qvt-download-list: The port address \"telnet://box:23\" has the unknown scheme "
           "\"telnet\": use rfc2217:// or tcp://."
        << QString();
}

void tst_NetworkCommands::portsMapsAnAddress()
{
    QFETCH(QString, address);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(QString, listed);

    start({QStringLiteral("ports"), QStringLiteral("map"), QString::number(portNumber), address});
    QVERIFY(finished());
    const QString output = QString::fromLocal8Bit(m_process->readAllStandardOutput()).trimmed();
    QCOMPARE(status == 0 ? output : messageLines(m_errors).value(0), said);
    QCOMPARE(m_process->exitCode(), status);

    start({QStringLiteral("ports")});
    QVERIFY(finished());
    QCOMPARE(m_process->exitCode(), 0);
    const QStringList lines =
        QString::fromLocal8Bit(m_process->readAllStandardOutput()).split(u'\n');
    const QStringList mapped = lines.filter(QStringLiteral("    3  "));
    QCOMPARE(mapped, listed.isEmpty() ? QStringList() : QStringList{listed});
}

// A raw TCP server that sends an ACK the moment the connection is made, then plays a
// terminal that takes its time: each record is answered a little later, and a second
// record arriving before its answer means two were in flight at once.
void tst_NetworkCommands::aReplyBeforeTheFirstRecordNeverCountsForIt_data()
{
    // How many replies to nothing the server sends, one every chatterMs from its
    // accepting the connection: one is there before the link opens; a series goes on well
    // after the link has opened (its own settling is 250 ms), while the list waits for quiet.
    QTest::addColumn<int>("stale");
    QTest::newRow("at the connection") << 1;
    QTest::newRow("while the line settles") << 30;
}

void tst_NetworkCommands::aReplyBeforeTheFirstRecordNeverCountsForIt()
{
    QFETCH(int, stale);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    int answered = 0;
    int inFlight = 0;
    int mostInFlight = 0;
    QTimer chatter;
    chatter.setInterval(chatterMs);
    QPointer<QTcpSocket> line;
    int staleSent = 0;
    connect(&chatter, &QTimer::timeout, this, [&] {
        if (!line || ++staleSent >= stale) {
            chatter.stop();
            return;
        }
        line->write("\x06");
    });
    connect(&server, &QTcpServer::newConnection, this, [&] {
        line = server.nextPendingConnection();
        // Each reply on its own, as a terminal's line brings it.
        line->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        line->write("\x06");
        chatter.start();
        connect(line, &QTcpSocket::readyRead, this, [&] {
            const QByteArray bytes = line->readAll();
            received += bytes;
            if (bytes.endsWith('\0'))
                return;
            mostInFlight = std::max(mostInFlight, ++inFlight);
            QTimer::singleShot(50, line, [&] {
                --inFlight;
                ++answered;
                line->write("\x06");
            });
        });
    });
    const QList<QByteArray> records{"0001", "0002", "0003"};
    start({QStringLiteral("send"), writeList(listOf(records)), QStringLiteral("--port"),
           QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())});
    QVERIFY(finished());

    QCOMPARE(m_process->exitCode(), 0);
    QCOMPARE(mostInFlight, 1);
    QCOMPARE(answered, records.size());
    QCOMPARE(received, records.join() + QByteArray(1, '\0'));
}

// The send ends while the list still waits for its line to fall quiet: the line drops,
// or the program is told to end. It ends as it would at any other time.
void tst_NetworkCommands::aSendCutShortWhileTheLineSettles_data()
{
    QTest::addColumn<bool>("byTheServer"); // the server drops the line; else SIGTERM
    QTest::addColumn<int>("status");
    QTest::newRow("line lost") << true << 6;
    QTest::newRow("SIGTERM") << false << 128 + SIGTERM;
}

void tst_NetworkCommands::aSendCutShortWhileTheLineSettles()
{
    QFETCH(bool, byTheServer);
    QFETCH(int, status);
    ChatteringLine line;
    QVERIFY(line.port() != 0);
    // A second of chatter: past the link's own settling, well before the list's wait
    // for quiet gives up (two seconds).
    const int second = 1000 / chatterMs;
    if (byTheServer)
        line.dropAfter(second);
    start({QStringLiteral("send"), writeList(listOf({"0001"})), QStringLiteral("--port"),
           QStringLiteral("tcp://127.0.0.1:%1").arg(line.port())});
    if (!byTheServer) {
        QVERIFY(QTest::qWaitFor(
            [&line, second] { return line.chattered() >= second || !line.received().isEmpty(); },
            processTimeoutMs));
        m_process->terminate();
    }
    QVERIFY(finished());

    // The list's first record is not looked for: a machine loaded enough to stall the
    // program for the quiet it waits for lets it out, and the send ends all the same.
    QVERIFY2(m_process->exitCode() == status,
             qPrintable(QStringLiteral("status %1: %2")
                            .arg(m_process->exitCode())
                            .arg(QString::fromLocal8Bit(m_errors))));
}

// A line that never falls quiet holds the list back for a bounded while only: the first
// record goes out into the chatter, which stops only then.
void tst_NetworkCommands::aLineThatNeverFallsQuietHoldsTheListBackForAWhileOnly()
{
    ChatteringLine line;
    QVERIFY(line.port() != 0);
    start({QStringLiteral("send"), writeList(listOf({"0001"})), QStringLiteral("--port"),
           QStringLiteral("tcp://127.0.0.1:%1").arg(line.port())});
    // The list waits two seconds at most for quiet; a list held ten times as long, the
    // program's start on a loaded machine included, is held for good.
    constexpr int heldForGoodMs = 20000;
    QVERIFY(QTest::qWaitFor([&line] { return line.received().startsWith("0001"); }, heldForGoodMs));
}

QTEST_MAIN(tst_NetworkCommands)
#include "tst_networkcommands.moc"
