#include "LineQueue.h"
#include "PortOpening.h"
#include "PtyPair.h"
#include "SpiedFailure.h"
#include "TestSettings.h"
#include "serial/DeviceLink.h"
#include "serial/SerialDevices.h"
#include "serial/SerialPort.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <termios.h>
#include <thread>

namespace {

constexpr int ptyPort = 3;

// The message of the failure a step reported; a step that succeeded gives a text no
// comparison expects.
QString refusal(const Result<> &outcome)
{
    return outcome ? QStringLiteral("<nothing refused>") : outcome.failure().message();
}

termios lineSettings(PtyPair &pty)
{
    // The master reports the settings of its slave, which the port set.
    termios settings{};
    tcgetattr(pty.terminal().masterFd(), &settings);
    return settings;
}

speed_t lineSpeed(PtyPair &pty)
{
    const termios settings = lineSettings(pty);
    return cfgetospeed(&settings);
}

// Line-error counts a test raises by hand.
class ScriptedCounters : public LineEventCounters
{
public:
    struct Script
    {
        Counts counts;
        bool answers = true;
        int reads = 0;
    };

    explicit ScriptedCounters(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    std::optional<Counts> read(int) override
    {
        ++m_script->reads;
        if (!m_script->answers)
            return std::nullopt;
        return m_script->counts;
    }

private:
    std::shared_ptr<Script> m_script;
};

// Named, so that a failed comparison of events reads plainly.
QString eventName(LineError error)
{
    switch (error) {
    case LineError::Break:
        return QStringLiteral("break");
    case LineError::Framing:
        return QStringLiteral("framing error");
    case LineError::Overrun:
        return QStringLiteral("overrun");
    case LineError::ReceiveOverflow:
        return QStringLiteral("receive buffer overflow");
    case LineError::Parity:
        return QStringLiteral("parity error");
    case LineError::TransmitFull:
        return QStringLiteral("transmit buffer full");
    case LineError::ConfigurationLost:
        return QStringLiteral("configuration lost");
    }
    return QStringLiteral("unknown line error %1").arg(static_cast<int>(error));
}

const QString received = QStringLiteral("received");

// The port's signals as one list in the order they came: "received" for bytes, a line
// error by its name.
void recordEvents(SerialPort &port, QObject *context, QStringList &events)
{
    QObject::connect(&port, &SerialPort::dataReceived, context, [&events] { events << received; });
    QObject::connect(&port, &SerialPort::lineError, context,
                     [&events](LineError error) { events << eventName(error); });
}

} // namespace

class tst_SerialPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void receivedBytesArriveAsOneEvent_data();
    void receivedBytesArriveAsOneEvent();
    void outputReachesTheLineAtOnce_data();
    void outputReachesTheLineAtOnce();
    void outputTheLineCannotTakeYetFollowsInOrder();
    void closingSendsWhatIsQueued();
    void closingGivesUpOnALineThatTakesNothing_data();
    void closingGivesUpOnALineThatTakesNothing();
    void openTellsItsOutcomeOnALaterTurn_data();
    void openTellsItsOutcomeOnALaterTurn();
    void closeCancelsAnOpeningSilently();
    void portNumbers_data();
    void portNumbers();
    void portNumberIsFixedWhileOpen();
    void openAndCloseTwice();
    void bytesSentWhileClosedAreNotReceived();
    void outputOnAClosedPortIsRefused();
    void openFailures_data();
    void openFailures();
    void portHeldTwice();
    void vanishedDeviceClosesThePortOnce();
    void refusedWriteEndsAsALostConnection();
    void settingsOnAnOpenPort();
    void handshaking_data();
    void handshaking();
    void handshakingRefused_data();
    void handshakingRefused();
    void lineEvents_data();
    void lineEvents();
    void lineCountersThatStopAnsweringAreNoLongerAsked();
    void discardReceivedDropsUnreadBytes();

private:
    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SerialPort> m_port;
};

void tst_SerialPort::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_pty = std::make_unique<PtyPair>(*m_settings, ptyPort);
    m_port = std::make_unique<SerialPort>();
    QVERIFY(m_port->setPortNumber(ptyPort));
}

void tst_SerialPort::cleanup()
{
    m_port.reset();
    m_pty.reset();
    m_settings.reset();
}

void tst_SerialPort::receivedBytesArriveAsOneEvent_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QByteArray everyByte;
    for (int value = 0; value < 256; ++value)
        everyByte += char(value);

    QTest::newRow("acknowledgement") << QByteArray("\x06");
    QTest::newRow("record and CR LF") << QByteArray("ITEM0001\r\n");
    QTest::newRow("NUL and high bytes") << QByteArray("\x00\x80\xe9\xff\x01", 5);
    QTest::newRow("every byte value") << everyByte;
}

void tst_SerialPort::receivedBytesArriveAsOneEvent()
{
    QFETCH(QByteArray, bytes);

    QList<QByteArray> chunks;
    QStringList events;
    recordEvents(*m_port, this, events);
    connect(m_port.get(), &SerialPort::dataReceived, this,
            [&](const QByteArray &chunk) { chunks << chunk; });
    QVERIFY(openAndWait(*m_port));
    QVERIFY(m_port->isOpen());

    QCOMPARE(m_pty->write(bytes), bytes.size());
    QTRY_COMPARE(chunks, QList<QByteArray>{bytes});
    QCOMPARE(events, QStringList{received});
    QCOMPARE(bytesWaitingInLine(*m_port), qsizetype(0));
}

void tst_SerialPort::outputReachesTheLineAtOnce_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QString everyCharacter;
    QByteArray everyByte;
    for (int value = 0; value < 256; ++value) {
        everyCharacter += QChar(value);
        everyByte += char(value);
    }

    QTest::newRow("record") << "ITEM0001" << QByteArray("ITEM0001");
    QTest::newRow("end marker") << QString(QChar(0)) << QByteArray(1, '\0');
    QTest::newRow("Latin-1 letters")
        << QString::fromLatin1("caf\xe9 \xff\x80") << QByteArray("caf\xe9 \xff\x80");
    QTest::newRow("every byte value") << everyCharacter << everyByte;
}

void tst_SerialPort::outputReachesTheLineAtOnce()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QVERIFY(openAndWait(*m_port));
    QVERIFY(m_port->write(text.toLatin1()));

    // No event loop runs here: the bytes must already be on the line.
    QByteArray arrived;
    while (arrived.size() < bytes.size() && m_pty->terminal().waitReadable(5000))
        arrived += m_pty->terminal().readAvailable();
    QCOMPARE(arrived, bytes);

    QVERIFY(m_port->write(bytes));
    QCOMPARE(m_pty->waitForBytes(bytes.size()), bytes);
}

void tst_SerialPort::outputTheLineCannotTakeYetFollowsInOrder()
{
    // More than the line's buffer holds while nobody reads the other end: the device
    // takes part of the first write, and the rest, and the second write behind it,
    // wait for room.
    QByteArray large(256 * 1024, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('A' + i % 26);
    const QByteArray behind("ITEM0001");
    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);
    QSignalSpy written(m_port.get(), &SerialPort::bytesWritten);
    QVERIFY(openAndWait(*m_port));

    QVERIFY(m_port->write(large));
    QVERIFY(m_port->write(behind));

    // The line took only part of it at once: the rest was queued.
    const QByteArray atOnce = m_pty->readAll();
    QVERIFY(atOnce.size() < large.size());
    const qsizetype rest = large.size() + behind.size() - atOnce.size();
    QCOMPARE(atOnce + m_pty->waitForBytes(rest, 30000), large + behind);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(written.count(), 2);
}

// Closing right after a write the line could not take at once (a list's end marker
// behind a held-off line) still sends it whole, to a terminal that starts reading only
// once close() has returned: closing waits for nothing, and the port keeps its device
// until the bytes are out.
void tst_SerialPort::closingSendsWhatIsQueued()
{
    const QByteArray block(256 * 1024, 'R');
    const QByteArray endMarker(1, '\0');
    QVERIFY(openAndWait(*m_port));
    QVERIFY(m_port->write(block));
    QVERIFY(m_port->write(endMarker));
    QSignalSpy released(m_port.get(), &SerialPort::deviceReleased);

    m_port->close();
    QVERIFY(!m_port->isOpen());
    QVERIFY(m_port->isClosing());
    QCOMPARE(released.count(), 0);

    QByteArray arrived;
    std::thread terminal([&] {
        PseudoTerminal &pty = m_pty->terminal();
        while (arrived.size() < block.size() + endMarker.size() && pty.waitReadable(10000))
            arrived += pty.readAvailable();
    });
    QVERIFY(waitUntilReleased(*m_port));
    terminal.join();

    QCOMPARE(arrived, block + endMarker);
    QCOMPARE(released.count(), 1);
}

// Nobody reads the line: the port lets its device go all the same, once closeDrainMs
// has passed, and opening again meanwhile lets it go at once.
void tst_SerialPort::closingGivesUpOnALineThatTakesNothing_data()
{
    QTest::addColumn<bool>("openAgain");
    QTest::newRow("left alone") << false;
    QTest::newRow("opened again") << true;
}

void tst_SerialPort::closingGivesUpOnALineThatTakesNothing()
{
    QFETCH(bool, openAgain);
    QVERIFY(openAndWait(*m_port));
    QVERIFY(m_port->write(QByteArray(256 * 1024, 'R')));
    QSignalSpy released(m_port.get(), &SerialPort::deviceReleased);

    m_port->close();
    QVERIFY(m_port->isClosing());
    if (openAgain) {
        m_port->open();
        QCOMPARE(released.count(), 1);
        QVERIFY(!m_port->isClosing());
        QVERIFY(waitUntilOpened(*m_port));
        QVERIFY(m_port->isOpen());
    } else {
        QVERIFY(waitUntilReleased(*m_port, 10 * SerialPort::closeDrainMs));
        QCOMPARE(released.count(), 1);
        // Free for anyone.
        SerialPort other;
        QVERIFY(other.setPortNumber(ptyPort));
        QVERIFY(openAndWait(other));
    }
}

void tst_SerialPort::openTellsItsOutcomeOnALaterTurn_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<QString>("description"); // empty: opens

    QTest::newRow("a device that opens") << ptyPort << false << QString();
    QTest::newRow("a missing device")
        << 6 << false
        << "Cannot open port 6 (/dev/qvt-no-such-device): the device does not exist. Check "
           "that the device is plugged in. <advice>";
    QTest::newRow("already open") << ptyPort << true << "Port 3 (<pty>) is already open.";
}

void tst_SerialPort::openTellsItsOutcomeOnALaterTurn()
{
    QFETCH(int, number);
    QFETCH(bool, openBefore);
    QFETCH(QString, description);
    description.replace(QStringLiteral("<advice>"),
                        SerialDevices::mapAdvice(number, SerialDevices::present()));
    description.replace(QStringLiteral("<pty>"), m_pty->slavePath());
    m_settings->mapPort(6, QStringLiteral("/dev/qvt-no-such-device"));
    QVERIFY(m_port->setPortNumber(number));
    if (openBefore)
        QVERIFY(openAndWait(*m_port));
    QList<Result<>> told;
    connect(m_port.get(), &SerialPort::openFinished, this,
            [&told](const Result<> &outcome) { told.append(outcome); });

    m_port->open();
    QVERIFY(told.isEmpty());
    QVERIFY(m_port->isOpening());
    QTRY_COMPARE(told.size(), 1);
    QVERIFY(!m_port->isOpening());
    QCOMPARE(told.constFirst() ? QString() : told.constFirst().failure().message(), description);
    QCOMPARE(m_port->isOpen(), description.isEmpty() || openBefore);

    // Told once: the next opening's outcome is the second one heard.
    m_port->close();
    QVERIFY(m_port->setPortNumber(ptyPort));
    QVERIFY(openAndWait(*m_port));
    QCOMPARE(told.size(), 2);
}

void tst_SerialPort::closeCancelsAnOpeningSilently()
{
    QList<Result<>> told;
    connect(m_port.get(), &SerialPort::openFinished, this,
            [&told](const Result<> &outcome) { told.append(outcome); });

    m_port->open();
    m_port->close();
    QVERIFY(!m_port->isOpening());
    QVERIFY(!m_port->isOpen());
    // Nothing opens behind the port's back: the device is free for anyone.
    {
        SerialPort other;
        QVERIFY(other.setPortNumber(ptyPort));
        QVERIFY(openAndWait(other));
    }

    // The next opening's outcome is the only one heard.
    QVERIFY(openAndWait(*m_port));
    QCOMPARE(told.size(), 1);
    QVERIFY(m_port->isOpen());
}

void tst_SerialPort::portNumbers_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");

    QTest::newRow("lowest") << 1 << QString();
    QTest::newRow("highest") << 255 << QString();
    QTest::newRow("0") << 0 << "Port number 0 is not valid: choose a port from 1 to 255.";
    QTest::newRow("256") << 256 << "Port number 256 is not valid: choose a port from 1 to 255.";
    QTest::newRow("-1") << -1 << "Port number -1 is not valid: choose a port from 1 to 255.";
}

void tst_SerialPort::portNumbers()
{
    QFETCH(int, number);
    QFETCH(QString, description);

    if (description.isEmpty()) {
        QVERIFY(m_port->setPortNumber(number));
        QCOMPARE(m_port->portNumber(), number);
    } else {
        QCOMPARE(refusal(m_port->setPortNumber(number)), description);
        QCOMPARE(m_port->portNumber(), ptyPort);
    }
}

void tst_SerialPort::portNumberIsFixedWhileOpen()
{
    QVERIFY(openAndWait(*m_port));
    QCOMPARE(refusal(m_port->setPortNumber(4)),
             QStringLiteral("Port 3 is open: close it before choosing port 4."));
    QCOMPARE(m_port->portNumber(), ptyPort);
    QVERIFY(m_port->isOpen());
}

void tst_SerialPort::openAndCloseTwice()
{
    m_port->close(); // closed already: nothing happens
    QVERIFY(!m_port->isOpen());

    QVERIFY(openAndWait(*m_port));
    QCOMPARE(m_port->deviceName(), m_pty->slavePath());
    QCOMPARE(refusal(openAndWait(*m_port)),
             QStringLiteral("Port 3 (%1) is already open.").arg(m_pty->slavePath()));
    QVERIFY(m_port->isOpen());

    m_port->close();
    QVERIFY(!m_port->isOpen());
    m_port->close();
    QVERIFY(!m_port->isOpen());
}

// A real line delivers nothing that came while nobody listened; a pty would keep it.
void tst_SerialPort::bytesSentWhileClosedAreNotReceived()
{
    QList<QByteArray> chunks;
    connect(m_port.get(), &SerialPort::dataReceived, this,
            [&](const QByteArray &chunk) { chunks << chunk; });

    QCOMPARE(m_pty->write("\x02stale upload\r\n\x01"), 16);
    QVERIFY(openAndWait(*m_port));
    QCOMPARE(m_pty->write("\x06"), 1);

    QTRY_COMPARE(chunks, QList<QByteArray>{QByteArray("\x06")});
}

void tst_SerialPort::outputOnAClosedPortIsRefused()
{
    QCOMPARE(refusal(m_port->write(QByteArrayLiteral("ITEM"))),
             QStringLiteral("Port 3 is not open: nothing was sent."));
    QVERIFY(!m_pty->terminal().waitReadable(0));
}

void tst_SerialPort::openFailures_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device"); // empty: leave the port unmapped
    QTest::addColumn<QString>("description");

    QTest::newRow("mapped")
        << 6 << "/dev/qvt-no-such-device"
        << QStringLiteral("Cannot open port 6 (/dev/qvt-no-such-device): the device does not "
                          "exist. Check that the device is plugged in. <advice>");
    QTest::newRow("unmapped")
        << 200 << QString()
        << QStringLiteral("Cannot open port 200 (/dev/ttyS199): the device does not exist. "
                          "<advice>");
    QTest::newRow("not a serial port")
        << 7 << "<folder>/QVTDownloadList"
        << "Cannot open port 7 (<folder>/QVTDownloadList): the device is not a serial port.";
    QTest::newRow("a file, not a serial port")
        << 7 << "<settings file>"
        << "Cannot open port 7 (<settings file>): the device is not a serial port.";
}

void tst_SerialPort::openFailures()
{
    QFETCH(int, number);
    QFETCH(QString, device);
    QFETCH(QString, description);

    // An unmapped port stands for /dev/ttyS<N-1>, which no machine here has for N = 200.
    QVERIFY2(!device.isEmpty() || !QFile::exists(QStringLiteral("/dev/ttyS%1").arg(number - 1)),
             "this machine has the serial device the row takes for missing");
    for (QString *text : {&device, &description}) {
        text->replace(QStringLiteral("<settings file>"), m_settings->store()->fileName());
        text->replace(QStringLiteral("<folder>"), m_settings->folder());
        text->replace(QStringLiteral("<advice>"),
                      SerialDevices::mapAdvice(number, SerialDevices::present()));
    }
    if (!device.isEmpty())
        m_settings->mapPort(number, device);
    QVERIFY(m_port->setPortNumber(number));

    QCOMPARE(refusal(openAndWait(*m_port)), description);
    QVERIFY(!m_port->isOpen());
}

void tst_SerialPort::portHeldTwice()
{
    QVERIFY(openAndWait(*m_port));

    SerialPort other;
    QVERIFY(other.setPortNumber(ptyPort));
    QCOMPARE(refusal(openAndWait(other)),
             QStringLiteral("Cannot open port 3 (%1): the port is in use by another program.")
                 .arg(m_pty->slavePath()));
    QVERIFY(!other.isOpen());

    // The holder is untouched, and once it lets go the port can be had.
    m_pty->write("still here");
    QCOMPARE(waitForInput(*m_port, 10), QByteArray("still here"));
    m_port->close();
    QVERIFY(openAndWait(other));
    QVERIFY(other.isOpen());
}

void tst_SerialPort::vanishedDeviceClosesThePortOnce()
{
    QVERIFY(openAndWait(*m_port));
    auto *serialPort = m_port->findChild<QSerialPort *>();
    QVERIFY(serialPort);
    int portErrors = 0;
    connect(serialPort, &QSerialPort::errorOccurred, this, [&](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError)
            ++portErrors;
    });
    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);
    const QString slave = m_pty->slavePath();

    m_pty->closeMaster();
    QTRY_VERIFY(!m_port->isOpen());
    QCOMPARE(lost.count(), 1);
    QCOMPARE(spiedFailure(lost.at(0).at(0)).message(),
             QStringLiteral("The connection to port 3 (%1) was lost: the device was removed or "
                            "stopped answering. The port has been closed.")
                 .arg(slave));

    // Nothing more is told. A port that stayed open on the hung-up device would find the
    // error again on every turn of the event loop, thousands of times in this while;
    // the interval bounds what this shows, a report much later is not looked for.
    QTest::qWait(100);
    QCOMPARE(lost.count(), 1);
    QVERIFY2(portErrors <= 5, qPrintable(QString::number(portErrors)));
}

// The device went away between two turns of the event loop: the write that finds it
// gone is refused by the system, and that is reported as a lost connection rather than
// left for a reply that cannot come.
void tst_SerialPort::refusedWriteEndsAsALostConnection()
{
    QVERIFY(openAndWait(*m_port));
    QSignalSpy lost(m_port.get(), &SerialPort::connectionLost);
    QSignalSpy written(m_port.get(), &SerialPort::bytesWritten);
    const QString slave = m_pty->slavePath();

    m_pty->closeMaster();
    QVERIFY(!m_port->write("0001"));

    QCOMPARE(written.count(), 0);
    QTRY_VERIFY(!m_port->isOpen());
    QCOMPARE(lost.count(), 1);
    QCOMPARE(spiedFailure(lost.at(0).at(0)).message(),
             QStringLiteral("The connection to port 3 (%1) was lost: the device was removed or "
                            "stopped answering. The port has been closed.")
                 .arg(slave));
}

void tst_SerialPort::settingsOnAnOpenPort()
{
    QVERIFY(openAndWait(*m_port));
    QCOMPARE(m_port->settings(), QStringLiteral("19200,n,8,1"));
    QCOMPARE(lineSpeed(*m_pty), speed_t(B19200));

    QVERIFY(m_port->setSettings(QStringLiteral("9600,E,7,2")));
    QCOMPARE(m_port->settings(), QStringLiteral("9600,e,7,2"));
    QCOMPARE(lineSpeed(*m_pty), speed_t(B9600));

    QCOMPARE(refusal(m_port->setSettings(QStringLiteral("9600,N,4,1"))),
             QStringLiteral("The data bits \"4\" in the port settings \"9600,N,4,1\" are not "
                            "supported: use 5, 6, 7 or 8."));
    QCOMPARE(refusal(m_port->setSettings(QStringLiteral("4800,N,8,1.5"))),
             QStringLiteral("The stop bits \"1.5\" in the port settings \"4800,N,8,1.5\" are not "
                            "supported by serial ports on this system: use 1 or 2."));
    QCOMPARE(m_port->settings(), QStringLiteral("9600,e,7,2"));
    QCOMPARE(lineSpeed(*m_pty), speed_t(B9600));

    // Settings given while closed count at the next open.
    m_port->close();
    QVERIFY(m_port->setSettings(QStringLiteral("4800,n,8,1")));
    QVERIFY(openAndWait(*m_port));
    QCOMPARE(lineSpeed(*m_pty), speed_t(B4800));
}

void tst_SerialPort::handshaking_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("rtsCts");
    QTest::addColumn<bool>("xonXoff");

    QTest::newRow("none") << 0 << false << false;
    QTest::newRow("XON/XOFF") << 1 << false << true;
    QTest::newRow("RTS/CTS") << 2 << true << false;
    QTest::newRow("both") << 3 << true << true;
}

void tst_SerialPort::handshaking()
{
    QFETCH(int, code);
    QFETCH(bool, rtsCts);
    QFETCH(bool, xonXoff);

    const auto check = [&] {
        const termios line = lineSettings(*m_pty);
        QCOMPARE(bool(line.c_cflag & CRTSCTS), rtsCts);
        QCOMPARE(bool(line.c_iflag & IXON), xonXoff);
        QCOMPARE(bool(line.c_iflag & IXOFF), xonXoff);
    };

    // Set while closed, it counts at the open...
    QVERIFY(m_port->setHandshaking(static_cast<Handshaking>(code)));
    QVERIFY(openAndWait(*m_port));
    QCOMPARE(static_cast<int>(m_port->handshaking()), code);
    check();
    // ...and survives a change of settings.
    QVERIFY(m_port->setSettings(QStringLiteral("9600,n,8,1")));
    check();

    // Set while open, it counts at once.
    QVERIFY(m_port->setHandshaking(Handshaking::None));
    QVERIFY(m_port->setHandshaking(static_cast<Handshaking>(code)));
    check();
}

void tst_SerialPort::handshakingRefused_data()
{
    QTest::addColumn<int>("code");

    QTest::newRow("-1") << -1;
    QTest::newRow("4") << 4;
}

void tst_SerialPort::handshakingRefused()
{
    QFETCH(int, code);

    QVERIFY(m_port->setHandshaking(Handshaking::RtsCts));
    QCOMPARE(refusal(m_port->setHandshaking(static_cast<Handshaking>(code))),
             QStringLiteral("The flow control code %1 is not valid: use 0 (none), 1 (XON/XOFF), 2 "
                            "(RTS/CTS) or 3 (RTS/CTS and XON/XOFF).")
                 .arg(code));
    QCOMPARE(static_cast<int>(m_port->handshaking()), 2);
}

void tst_SerialPort::lineEvents_data()
{
    QTest::addColumn<int>("counter"); // index into lineCounters

    QTest::newRow("break") << 0;
    QTest::newRow("framing error") << 1;
    QTest::newRow("overrun") << 2;
    QTest::newRow("receive buffer overflow") << 3;
    QTest::newRow("parity error") << 4;
}

void tst_SerialPort::lineEvents()
{
    QFETCH(int, counter);

    using Counts = LineEventCounters::Counts;
    struct LineCounter
    {
        quint64 Counts::*count;
        LineError error;
    };
    constexpr LineCounter lineCounters[] = {
        {&Counts::brk, LineError::Break},
        {&Counts::frame, LineError::Framing},
        {&Counts::overrun, LineError::Overrun},
        {&Counts::bufferOverrun, LineError::ReceiveOverflow},
        {&Counts::parity, LineError::Parity},
    };
    const LineCounter rising = lineCounters[counter];
    const LineCounter alongside = lineCounters[(counter + 1) % 5];

    auto script = std::make_shared<ScriptedCounters::Script>();
    script->counts.*rising.count = 7; // counted before the open: no event
    m_port->findChild<DeviceLink *>()->setLineEventCounters(
        std::make_unique<ScriptedCounters>(script));
    QStringList events;
    recordEvents(*m_port, this, events);
    QVERIFY(openAndWait(*m_port));

    script->counts.*rising.count += 3; // several at once: one event
    QTRY_COMPARE(events, QStringList{eventName(rising.error)});

    // Two counters rising together: one event each.
    events.clear();
    script->counts.*rising.count += 1;
    script->counts.*alongside.count += 1;
    QTRY_COMPARE(events.size(), 2);
    QVERIFY(events.contains(eventName(rising.error)));
    QVERIFY(events.contains(eventName(alongside.error)));

    // Received bytes still come as receive events.
    events.clear();
    m_pty->write("\x06");
    QTRY_COMPARE(events, QStringList{received});
}

void tst_SerialPort::lineCountersThatStopAnsweringAreNoLongerAsked()
{
    auto script = std::make_shared<ScriptedCounters::Script>();
    m_port->findChild<DeviceLink *>()->setLineEventCounters(
        std::make_unique<ScriptedCounters>(script));
    QStringList events;
    recordEvents(*m_port, this, events);
    QVERIFY(openAndWait(*m_port));
    QTRY_VERIFY(script->reads >= 3);

    script->answers = false;
    const int readsBefore = script->reads;
    QTRY_VERIFY(script->reads > readsBefore);
    const int readsAfter = script->reads;
    // Asked on, the source would be read at every poll: three polls' time shows it is
    // not, and no later read is looked for.
    QTest::qWait(3 * SerialPort::lineCounterPollMs);
    QCOMPARE(script->reads, readsAfter);
    QCOMPARE(events, QStringList());

    // A source that never answers, like the driver on a pty, is asked once per open.
    m_port->close();
    script->reads = 0;
    QVERIFY(openAndWait(*m_port));
    QTRY_COMPARE(script->reads, 1);
    // And not again: three polls' time, as above, bounds what this shows.
    QTest::qWait(3 * SerialPort::lineCounterPollMs);
    QCOMPARE(script->reads, 1);
}

void tst_SerialPort::discardReceivedDropsUnreadBytes()
{
    QList<QByteArray> chunks;
    connect(m_port.get(), &SerialPort::dataReceived, this,
            [&](const QByteArray &chunk) { chunks << chunk; });
    QVERIFY(openAndWait(*m_port));
    m_pty->write("stale");
    // Without the event loop the port delivers nothing: the bytes wait in the line.
    const QDeadlineTimer arrived(5000);
    while (bytesWaitingInLine(*m_port) < 5 && !arrived.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCOMPARE(bytesWaitingInLine(*m_port), qsizetype(5));

    m_port->discardReceived();
    QCOMPARE(bytesWaitingInLine(*m_port), qsizetype(0));

    m_pty->write("fresh");
    QTRY_COMPARE(chunks, QList<QByteArray>{"fresh"});
}

QTEST_GUILESS_MAIN(tst_SerialPort)
#include "tst_serialport.moc"
