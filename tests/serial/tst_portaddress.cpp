/*
 * Data-driven tests of PortAddress. The accepted rows check that parse() gives the expected kind,
 * host, port and canonical text, and that the canonical text parses back to an equal address. The
 * refused rows compare the failure message word for word against templates filled with the input
 * and its offending part. A third table checks looksLikeAddress(), which sorts out text shaped
 * like an address from device paths and port names, whether or not parse() would then accept it.
 */
#include "serial/PortAddress.h"

#include <QTest>

// QTest data columns hold their values through QMetaType, so the enum must be declared here before
// addColumn<PortAddress::Kind> and QFETCH can use it.
Q_DECLARE_METATYPE(PortAddress::Kind)

class tst_PortAddress : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void deviceOrAddress_data();
    void deviceOrAddress();
};

void tst_PortAddress::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<PortAddress::Kind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("canonical");

    const auto rfc2217 = PortAddress::Kind::Rfc2217;
    const auto tcp = PortAddress::Kind::RawTcp;
    QTest::newRow("rfc2217, name") << "rfc2217://server.local:2217" << rfc2217 << "server.local"
                                   << 2217 << "rfc2217://server.local:2217";
    QTest::newRow("tcp, IPv4") << "tcp://192.168.1.20:4001" << tcp << "192.168.1.20" << 4001
                               << "tcp://192.168.1.20:4001";
    QTest::newRow("IPv6 loopback")
        << "rfc2217://[::1]:7000" << rfc2217 << "::1" << 7000 << "rfc2217://[::1]:7000";
    // Hex digits are lowered in the host and the canonical text, but the zero groups are kept as
    // written rather than shortened to ::.
    QTest::newRow("full IPv6, upper case")
        << "tcp://[2001:DB8:0:0:0:0:0:1]:4001" << tcp << "2001:db8:0:0:0:0:0:1" << 4001
        << "tcp://[2001:db8:0:0:0:0:0:1]:4001";
    QTest::newRow("IPv6 ending in IPv4") << "tcp://[::ffff:10.0.0.1]:23" << tcp << "::ffff:10.0.0.1"
                                         << 23 << "tcp://[::ffff:10.0.0.1]:23";
    // The zone after % keeps its case, so Eth0 comes back unchanged while host names elsewhere are
    // lowered.
    QTest::newRow("IPv6 with zone") << "tcp://[fe80::1%Eth0]:4001" << tcp << "fe80::1%Eth0" << 4001
                                    << "tcp://[fe80::1%Eth0]:4001";
    QTest::newRow("scheme and host in upper case")
        << "RFC2217://Terminal-3:2001" << rfc2217 << "terminal-3" << 2001
        << "rfc2217://terminal-3:2001";
    // Leading and trailing blanks are trimmed before parsing and do not appear in the canonical
    // text.
    QTest::newRow("blanks around")
        << "  tcp://localhost:1  " << tcp << "localhost" << 1 << "tcp://localhost:1";
    QTest::newRow("highest port") << "tcp://h:65535" << tcp << "h" << 65535 << "tcp://h:65535";
    // A leading zero in the port is accepted and dropped, so 04001 gives 4001. Compare the refused
    // row 0000080, which is seven characters long.
    QTest::newRow("leading zero") << "tcp://h:04001" << tcp << "h" << 4001 << "tcp://h:4001";
    QTest::newRow("underscore in a name")
        << "tcp://line_2.lan:4002" << tcp << "line_2.lan" << 4002 << "tcp://line_2.lan:4002";
}

void tst_PortAddress::accepted()
{
    QFETCH(QString, text);
    QFETCH(PortAddress::Kind, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, canonical);

    const auto parsed = PortAddress::parse(text);
    // On a wrong refusal, parse()'s own message becomes the test failure, so the log shows why the
    // text was rejected.
    if (!parsed)
        QFAIL(qPrintable(parsed.failure().message()));
    const PortAddress &address = *parsed;
    QCOMPARE(address.kind(), kind);
    QCOMPARE(address.host(), host);
    // QCOMPARE needs both sides of one type, so port() is cast to int to match the int column.
    QCOMPARE(int(address.port()), port);
    QCOMPARE(address.text(), canonical);
    // The canonical form reads back as the same address.
    const auto again = PortAddress::parse(address.text());
    QVERIFY(again.ok());
    QCOMPARE(*again, address);
}

void tst_PortAddress::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");

    // In the templates below, the placeholder order differs. In the scheme, noHost and noPort
    // templates, %1 is the whole input and %2 the scheme. In the ipv6, ipv4, host and port
    // templates, %1 is the offending part and %2 the whole input.
    const QString form = QStringLiteral("The port address \"%1\" is not valid: write it as "
                                        "rfc2217://HOST:PORT or tcp://HOST:PORT.");
    const QString scheme = QStringLiteral(
        "The port address \"%1\" has the unknown scheme \"%2\": use rfc2217:// or tcp://.");
    const QString noHost =
        QStringLiteral("The port address \"%1\" names no host: write it as %2://HOST:PORT.");
    const QString bracket =
        QStringLiteral("The IPv6 address in the port address \"%1\" has no closing bracket: "
                       "write it in brackets, for example [::1].");
    const QString ipv6 =
        QStringLiteral("The IPv6 address \"%1\" in the port address \"%2\" is not valid.");
    const QString ipv4 =
        QStringLiteral("The IPv4 address \"%1\" in the port address \"%2\" is not valid.");
    const QString host = QStringLiteral(
        "The host \"%1\" in the port address \"%2\" is not valid: use a name, an IPv4 address, "
        "or an IPv6 address in brackets such as [::1].");
    const QString noPort =
        QStringLiteral("The port address \"%1\" gives no TCP port: add it after the host, as in "
                       "%2://HOST:PORT, with PORT from 1 to 65535.");
    const QString port = QStringLiteral("The TCP port \"%1\" in the port address \"%2\" is not "
                                        "valid: use a number from 1 to 65535.");

    // Empty input gets the general form message, with an empty quote.
    QTest::newRow("empty") << "" << form.arg("");
    QTest::newRow("no scheme") << "server:2217" << form.arg("server:2217");
    QTest::newRow("unknown scheme")
        << "telnet://server:23" << scheme.arg("telnet://server:23", "telnet");
    QTest::newRow("empty host") << "tcp://:4001" << noHost.arg("tcp://:4001", "tcp");
    QTest::newRow("nothing after the scheme")
        << "rfc2217://" << noHost.arg("rfc2217://", "rfc2217");
    // Empty brackets count as no host, not as a bad IPv6 address.
    QTest::newRow("empty brackets") << "tcp://[]:4001" << noHost.arg("tcp://[]:4001", "tcp");
    QTest::newRow("unclosed bracket") << "tcp://[::1:4001" << bracket.arg("tcp://[::1:4001");
    QTest::newRow("IPv6 with two gaps")
        << "tcp://[1::2::3]:80" << ipv6.arg("1::2::3", "tcp://[1::2::3]:80");
    QTest::newRow("IPv6 with nine groups")
        << "tcp://[1:2:3:4:5:6:7:8:9]:80"
        << ipv6.arg("1:2:3:4:5:6:7:8:9", "tcp://[1:2:3:4:5:6:7:8:9]:80");
    QTest::newRow("IPv6 group too long")
        << "tcp://[12345::1]:80" << ipv6.arg("12345::1", "tcp://[12345::1]:80");
    // Whatever is inside brackets is judged as IPv6, so a name there gets the IPv6 message.
    QTest::newRow("a name in brackets")
        << "tcp://[server]:80" << ipv6.arg("server", "tcp://[server]:80");
    // Without brackets the port is taken after the last colon. Here that leaves ::1 as the host,
    // which the host rules refuse.
    QTest::newRow("IPv6 without brackets") << "tcp://::1:4001" << host.arg("::1", "tcp://::1:4001");
    // Only :PORT may follow the closing bracket, and the whole [::1]x is reported as the host.
    QTest::newRow("text after the bracket")
        << "tcp://[::1]x:80" << host.arg("[::1]x", "tcp://[::1]x:80");
    QTest::newRow("IPv4 field over 255")
        << "tcp://10.0.0.256:80" << ipv4.arg("10.0.0.256", "tcp://10.0.0.256:80");
    QTest::newRow("IPv4 with three fields")
        << "tcp://10.0.1:80" << ipv4.arg("10.0.1", "tcp://10.0.1:80");
    // A leading zero is refused in an IPv4 field, although the port row 04001 accepts one.
    QTest::newRow("IPv4 with a leading zero")
        << "tcp://10.0.0.01:80" << ipv4.arg("10.0.0.01", "tcp://10.0.0.01:80");
    QTest::newRow("user in front of the host")
        << "tcp://me@server:80" << host.arg("me@server", "tcp://me@server:80");
    QTest::newRow("empty label") << "tcp://server..lan:80"
                                 << host.arg("server..lan", "tcp://server..lan:80");
    QTest::newRow("label starting with -")
        << "tcp://-server:80" << host.arg("-server", "tcp://-server:80");
    QTest::newRow("no port") << "rfc2217://server" << noPort.arg("rfc2217://server", "rfc2217");
    // A colon with nothing after it gets the same message as no colon at all.
    QTest::newRow("colon without port") << "tcp://server:" << noPort.arg("tcp://server:", "tcp");
    QTest::newRow("IPv6 without port") << "tcp://[::1]" << noPort.arg("tcp://[::1]", "tcp");
    QTest::newRow("port 0") << "tcp://server:0" << port.arg("0", "tcp://server:0");
    QTest::newRow("port 65536") << "tcp://server:65536" << port.arg("65536", "tcp://server:65536");
    // A port with too many digits is refused even when its value, 80, is in range.
    QTest::newRow("port too long")
        << "tcp://server:0000080" << port.arg("0000080", "tcp://server:0000080");
    QTest::newRow("signed port") << "tcp://server:+80" << port.arg("+80", "tcp://server:+80");
    QTest::newRow("path after the port")
        << "tcp://server:80/" << port.arg("80/", "tcp://server:80/");
}

void tst_PortAddress::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, description);

    const auto parsed = PortAddress::parse(text);
    // The input text is the failure message, so a row that parse() wrongly accepted shows which
    // text got through.
    QVERIFY2(!parsed, qPrintable(text));
    QCOMPARE(parsed.failure().message(), description);
}

void tst_PortAddress::deviceOrAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("address");

    QTest::newRow("device") << "/dev/ttyUSB0" << false;
    QTest::newRow("pty") << "/dev/pts/3" << false;
    QTest::newRow("Windows port") << "COM3" << false;
    // A bare number has no scheme and is not taken as an address.
    QTest::newRow("port number") << "1" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no scheme") << "://server:80" << false;
    // A scheme starting with a digit does not make the text look like an address.
    QTest::newRow("scheme starting with a digit") << "2217://server:80" << false;
    QTest::newRow("rfc2217") << "rfc2217://server:2217" << true;
    QTest::newRow("tcp, blanks around") << " tcp://[::1]:4001 " << true;
    // An address in form, refused by parse() with its reason.
    QTest::newRow("unknown scheme") << "ssh://server:22" << true;
    // The scheme alone, with nothing after it, still counts as an address. parse() then refuses it
    // with the no-host message.
    QTest::newRow("no host") << "tcp://" << true;
}

void tst_PortAddress::deviceOrAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, address);

    QCOMPARE(PortAddress::looksLikeAddress(text), address);
}

QTEST_APPLESS_MAIN(tst_PortAddress)
#include "tst_portaddress.moc"
