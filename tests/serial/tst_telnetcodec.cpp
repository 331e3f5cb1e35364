/*
 * Tests TelnetCodec, which splits a Telnet server's bytes into data, events and the replies to
 * send back, and builds the client's own option and COM-PORT-OPTION requests. Most cases go
 * through feed. feed makes a new codec, brings it to a Setup state with prepare, decodes the
 * pieces and joins what each call returns into an Outcome. decode() then requires the whole input,
 * every two-way split of it and byte-by-byte feeding to give the same Outcome, so a command cut
 * between calls must be carried over in the codec. Other slots drive one codec by hand: start()
 * sends the opening, requestSettings() holds or sends setting requests depending on whether the
 * server has agreed to COM-PORT-OPTION, and unconfirmed() lists the requests still unanswered.
 */
#include "TelnetEvents.h"
#include "serial/TelnetCodec.h"

#include <QTest>

namespace {

// What the codec made of one input, whatever pieces it came in.
struct Outcome
{
    // The data bytes passed through, the events as describe() text, and the bytes the codec wants
    // sent to the server.
    QByteArray data;
    QStringList events;
    QByteArray replies;

    // The defaulted equality compares all three fields; it is what the split and byte-by-byte
    // checks rely on.
    bool operator==(const Outcome &) const = default;

    // Readable form for failure messages, with bytes in spaced hex.
    QString text() const
    {
        return QStringLiteral("data [%1] events [%2] replies [%3]")
            .arg(QString::fromLatin1(data.toHex(' ')), events.join(QStringLiteral("; ")),
                 QString::fromLatin1(replies.toHex(' ')));
    }
};

// Where the codec stands when the server's bytes arrive.
enum class Setup
{
    Fresh,        // nothing sent yet
    Started,      // the client's opening sent
    SettingsAsked // the opening and the settings requests (held until agreement)
};

// The settings and flow control the SettingsAsked setup requests; askedRequests below is their
// wire form, and several rows expect it among the replies.
const QString askedSettings = QStringLiteral("9600,E,7,2");
const auto askedFlowControl = TelnetCodec::FlowControl::XOnXOff;

// Passes true so that 1.5 stop bits parse; only valid text is given here, so value() is taken
// without checking.
SerialSettings settingsFrom(const QString &text)
{
    const auto parsed = parseSerialSettings(text, true);
    return parsed.value();
}

// The bytes returned by start() and requestSettings() are dropped, because an Outcome records only
// what decode returns. Before the server agrees, requestSettings() returns nothing anyway.
void prepare(TelnetCodec &codec, Setup setup)
{
    if (setup == Setup::Fresh)
        return;
    (void)codec.start();
    if (setup == Setup::SettingsAsked)
        (void)codec.requestSettings(settingsFrom(askedSettings), askedFlowControl);
}

Outcome feed(Setup setup, const QList<QByteArray> &pieces)
{
    // Every call builds its own codec, so one feeding never sees the state left by another.
    TelnetCodec codec;
    prepare(codec, setup);
    Outcome outcome;
    for (const QByteArray &piece : pieces) {
        // Each decode returns only what that piece produced; adding them up makes the Outcome
        // independent of where the input was cut.
        const TelnetCodec::Decoded decoded = codec.decode(piece);
        outcome.data += decoded.data;
        outcome.replies += decoded.replies;
        for (const TelnetCodec::Event &event : decoded.events)
            outcome.events.append(describe(event));
    }
    return outcome;
}

// QByteArray::fromHex skips characters that are not hex digits, so the spaces in the strings only
// aid reading.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// ser2net's answers to the requests of askedSettings, the stop size refused with 1.
const char *const ser2netAnswers = "ff fa 2c 65 00 00 25 80 ff f0 ff fa 2c 66 07 ff f0"
                                   " ff fa 2c 67 03 ff f0 ff fa 2c 68 01 ff f0"
                                   " ff fa 2c 69 02 ff f0 ff fa 2c 6a 00 ff f0";

// BINARY both ways, asked once the server has negotiated an option of its own.
const char *const askForBinary = "ff fb 00 ff fd 00";

// The requests for askedSettings with XON/XOFF, as they go on the wire.
const char *const askedRequests = "ff fa 2c 01 00 00 25 80 ff f0 ff fa 2c 02 07 ff f0"
                                  " ff fa 2c 03 03 ff f0 ff fa 2c 04 02 ff f0"
                                  " ff fa 2c 05 02 ff f0 ff fa 2c 0a 1e ff f0";

} // namespace

// Registers the types so they can be QTest columns and QFETCH targets.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(TelnetCodec::FlowControl)

class tst_TelnetCodec : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void encodeDoublesIacOnly();
    void everyByteValueRoundTrips();
    void opening();
    void settingsRequests_data();
    void settingsRequests();
    void settingsWaitForAgreement();
    void refusedComPortDropsTheRequests();
    void probeIsAnsweredAsAReport();
};

void tst_TelnetCodec::decode_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("replies");

    const QByteArray none;
    // After option 24 come longestSubnegotiation bytes of x, a doubled 0xFF counting as one, and
    // 01. That is two payload bytes past the limit, so the subnegotiation is dropped with an event
    // and the trailing 41 still arrives as A.
    const QByteArray longSubnegotiation = hex("ff fa 18") +
                                          QByteArray(TelnetCodec::longestSubnegotiation, 'x') +
                                          hex("ff ff 01 ff f0 41");

    // CR NUL and CR LF pass through untouched: decoding does no line-end translation.
    QTest::newRow("plain data") << Setup::Fresh << QByteArray("ABC\r\0\n", 6)
                                << QByteArray("ABC\r\0\n", 6) << QStringList() << none;
    // Doubled 0xFF becomes one data byte: ff ff gives ff, and ff ff ff ff gives ff ff.
    QTest::newRow("0xFF data") << Setup::Fresh << hex("41 ff ff 42 ff ff ff ff")
                               << hex("41 ff 42 ff ff") << QStringList() << none;
    // Commands of two bytes inside the data are removed without events or replies, and the data on
    // both sides is joined.
    QTest::newRow("commands in the data") << Setup::Fresh << hex("41 ff f1 42 ff f6 43 ff f2")
                                          << QByteArray("ABC") << QStringList() << none;
    // An SE outside any subnegotiation and an unknown command byte are both dropped like other
    // commands.
    QTest::newRow("stray SE, unknown command")
        << Setup::Fresh << hex("ff f0 41 ff 10 42") << QByteArray("AB") << QStringList() << none;

    // The row names give the policy: BINARY offered by the server is accepted, while ECHO and
    // TERMINAL-TYPE are refused whichever side they are asked of.
    QTest::newRow("server offers BINARY") << Setup::Fresh << hex("ff fb 00 41") << QByteArray("A")
                                          << QStringList() << hex("ff fd 00");
    QTest::newRow("server asks for ECHO, TERMINAL-TYPE")
        << Setup::Fresh << hex("ff fd 01 ff fd 18") << none << QStringList()
        << hex("ff fc 01 ff fc 18");
    QTest::newRow("server offers ECHO")
        << Setup::Fresh << hex("ff fb 01") << none << QStringList() << hex("ff fe 01");
    // A refusal of an option already off gets no answer; answering it could start an endless
    // exchange.
    QTest::newRow("refusal of what is off is not answered")
        << Setup::Fresh << hex("ff fe 01 ff fc 01 ff fe 00") << none << QStringList() << none;
    // The BINARY request comes first, since the first server command (the offer of
    // SUPPRESS-GO-AHEAD) is what shows Telnet. Only the ECHO offer is answered after it; the other
    // commands answer the client's own opening or its BINARY request.
    QTest::newRow("ser2net's opening")
        << Setup::Started
        << hex("ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c 41")
        << QByteArray("A") << QStringList() << hex(askForBinary) + hex("ff fe 01");
    // The server asked for BINARY itself: its request is answered, and only the other
    // side is asked for.
    QTest::newRow("answers to answers are not answered")
        << Setup::Started << hex("ff fd 00 ff fd 00 ff fb 00 ff fb 00 ff fb 00") << none
        << QStringList() << hex("ff fb 00 ff fd 00");
    // Only the refusal of COM-PORT-OPTION raises an event. BINARY is still asked for, because the
    // refusals themselves show the server speaks Telnet.
    QTest::newRow("every request refused")
        << Setup::Started << hex("ff fe 2c ff fc 03 ff fe 03 ff fe 00 ff fc 00") << none
        << QStringList{"client COM-PORT-OPTION off"} << hex(askForBinary);
    // The first DO BINARY triggers the BINARY request and then counts as the answer to its WILL.
    // The first DONT turns the option off with a WONT; the second, for an option already off, is
    // not answered.
    QTest::newRow("server turns BINARY off once on")
        << Setup::Started << hex("ff fd 00 ff fe 00 ff fe 00 41") << QByteArray("A")
        << QStringList() << hex("ff fb 00 ff fd 00 ff fc 00");
    {
        // A server that takes SUPPRESS-GO-AHEAD back after every answer: followed up to
        // the cap, then no longer answered.
        QByteArray input = hex("ff fb 03");
        QStringList events;
        QByteArray replies = hex(askForBinary);
        // Each turn adds a WONT then a WILL of SUPPRESS-GO-AHEAD. The opening WILL needs no
        // answer, since start() already asked for it.
        for (int i = 1; i <= TelnetCodec::mostOptionRequests / 2; ++i) {
            input += hex("ff fc 03 ff fb 03");
            replies += hex("ff fe 03");
            // A DONT answers every WONT, but the DO for the following WILL is expected only while
            // 2*i stays below the cap. Were mostOptionRequests 4, the two turns would expect DONT,
            // DO, DONT, with no DO for the last WILL and nothing for the final WONT.
            if (2 * i < TelnetCodec::mostOptionRequests)
                replies += hex("ff fd 03");
        }
        // Reaching the cap raises a single event, not one per unanswered request.
        events
            << QStringLiteral("more than %1 option requests").arg(TelnetCodec::mostOptionRequests);
        QTest::newRow("option requests that never settle")
            << Setup::Started << input + hex("ff fc 03 41") << QByteArray("A") << events << replies;
    }

    // Agreement can arrive in the middle of data. The held settings requests go out first and the
    // BINARY request after them, while A and B around the command stay data.
    QTest::newRow("held requests go with the agreement")
        << Setup::SettingsAsked << hex("41 ff fd 2c 42") << QByteArray("AB") << QStringList()
        << hex(askedRequests) + hex(askForBinary);
    // The server echoes each setting. Only the stop size differs from what was asked (1 for 2), so
    // it alone is reported; matching answers raise nothing.
    QTest::newRow("ser2net confirms the settings")
        << Setup::SettingsAsked << hex("ff fd 2c") + hex(ser2netAnswers) << none
        << QStringList{"SET-STOPSIZE 1 instead of 2"} << hex(askedRequests) + hex(askForBinary);
    // One event per fault reported, in a fixed order. The second line-state notice yields only
    // overrun, so the rest of its value raises no event.
    QTest::newRow("line faults") << Setup::Started
                                 << hex("ff fd 2c ff fa 2c 6a 1e ff f0 41 ff fa 2c 6a 63 ff f0")
                                 << QByteArray("A")
                                 << QStringList{"line fault overrun", "line fault parity",
                                                "line fault framing", "line fault break",
                                                "line fault overrun"}
                                 << hex(askForBinary);
    // Modem state, signature, suspend and resume notices are consumed silently and produce no
    // data.
    QTest::newRow("modem state, signature, suspend, resume")
        << Setup::Started
        << hex("ff fd 2c ff fa 2c 6b 30 ff f0 ff fa 2c 64 73 65 72 ff f0 ff fa 2c 6c ff f0"
               " ff fa 2c 6d ff f0")
        << none << QStringList() << hex(askForBinary);
    // Undoubled, the value 00 01 ff ff ff ff is 00 01 ff ff, that is 131071. It differs from the
    // 9600 asked, so an event names both.
    QTest::newRow("0xFF doubled in a value")
        << Setup::SettingsAsked << hex("ff fd 2c ff fa 2c 65 00 01 ff ff ff ff ff f0") << none
        << QStringList{"SET-BAUDRATE 131071 instead of 9600"}
        << hex(askedRequests) + hex(askForBinary);
    // A command with no value, an unknown command code and an empty subnegotiation are all dropped
    // without events.
    QTest::newRow("malformed COM-PORT-OPTION")
        << Setup::Started << hex("ff fd 2c ff fa 2c 66 ff f0 ff fa 2c 7f 01 ff f0 ff fa 2c ff f0")
        << none << QStringList() << hex(askForBinary);
    // COM-PORT-OPTION subnegotiations before the server agrees are ignored.
    QTest::newRow("COM-PORT-OPTION before agreement")
        << Setup::Fresh << hex("ff fa 2c 65 00 00 25 80 ff f0") << none << QStringList() << none;
    // A subnegotiation for an option the codec does not handle is dropped, and the data around it
    // is kept.
    QTest::newRow("unknown subnegotiation") << Setup::Fresh << hex("41 ff fa 18 01 ff f0 42")
                                            << QByteArray("AB") << QStringList() << none;
    QTest::newRow("subnegotiation too long")
        << Setup::Fresh << longSubnegotiation << QByteArray("A")
        << QStringList{"option 24 subnegotiation too long"} << none;
    // The limit is a number of payload bytes, an 0xFF doubled on the wire counting once:
    // at the limit the payload is whole, one byte over it is dropped.
    const QByteArray atLimit(TelnetCodec::longestSubnegotiation - 1, 'x');
    // Option 24 here carries longestSubnegotiation - 1 x bytes and one doubled 0xFF, exactly the
    // limit, so no event is raised.
    QTest::newRow("subnegotiation at its limit")
        << Setup::Fresh << hex("ff fa 18") + atLimit + hex("ff ff ff f0 41") << QByteArray("A")
        << QStringList() << none;
    QTest::newRow("subnegotiation one byte over its limit")
        << Setup::Fresh << hex("ff fa 18") + atLimit + hex("ff ff 01 ff f0 41") << QByteArray("A")
        << QStringList{"option 24 subnegotiation too long"} << none;
    // An IAC followed by anything but SE or a doubled 0xFF ends the subnegotiation. The WILL
    // BINARY is then handled as a command and answered, and the 01 02 payload is discarded.
    QTest::newRow("subnegotiation cut short")
        << Setup::Fresh << hex("ff fa 18 01 02 ff fb 00 41") << QByteArray("A") << QStringList()
        << hex("ff fd 00");
}

void tst_TelnetCodec::decode()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, events);
    QFETCH(QByteArray, replies);

    const Outcome whole = feed(setup, {input});
    // Comparing spaced hex makes a failing row print readable bytes.
    QCOMPARE(whole.data.toHex(' '), data.toHex(' '));
    QCOMPARE(whole.events, events);
    QCOMPARE(whole.replies.toHex(' '), replies.toHex(' '));

    // Split in two at every position, then byte by byte: the same outcome.
    for (qsizetype at = 0; at <= input.size(); ++at) {
        const Outcome split = feed(setup, {input.left(at), input.mid(at)});
        QVERIFY2(split == whole,
                 qPrintable(QStringLiteral("split at %1: %2").arg(at).arg(split.text())));
    }
    QList<QByteArray> bytes;
    // Each byte becomes a piece of its own, so every command is cut at every inner position in one
    // feeding.
    for (const char byte : input)
        bytes.append(QByteArray(1, byte));
    const Outcome byByte = feed(setup, bytes);
    QVERIFY2(byByte == whole, qPrintable(QStringLiteral("byte by byte: ") + byByte.text()));
}

void tst_TelnetCodec::encodeDoublesIacOnly()
{
    // Only 0xFF is doubled: CR NUL and CR LF go out as given, and ff ff becomes four bytes.
    QCOMPARE(TelnetCodec::encode(hex("41 ff 0d 00 0d 0a ff ff 42")).toHex(' '),
             hex("41 ff ff 0d 00 0d 0a ff ff ff ff 42").toHex(' '));
    QCOMPARE(TelnetCodec::encode(QByteArray()), QByteArray());
}

void tst_TelnetCodec::everyByteValueRoundTrips()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // Without the doubling, the only 0xFF would be the last byte of the input.
    all += all; // 0xFF next to 0x00 as well
    TelnetCodec codec;
    // A codec that never called start() must hand back all 256 values unchanged, with no events
    // and no replies.
    const TelnetCodec::Decoded decoded = codec.decode(TelnetCodec::encode(all));
    QCOMPARE(decoded.data, all);
    QVERIFY(decoded.events.isEmpty());
    QVERIFY(decoded.replies.isEmpty());
}

void tst_TelnetCodec::opening()
{
    TelnetCodec codec;
    // No NUL: a server that passes the bytes alone hands them to the terminal.
    QCOMPARE(codec.start().toHex(' '), hex("ff fb 03 ff fd 03 ff fb 2c").toHex(' '));
    // awaitingOptions() stays true until the server has answered the COM-PORT-OPTION offer;
    // heardTelnet() stays false until a server command arrives.
    QVERIFY(codec.awaitingOptions());
    QVERIFY(!codec.heardTelnet());
    // Data alone, 0xFF doubled among it, is no sign of Telnet.
    QCOMPARE(codec.decode(hex("41 ff ff 42")).replies, QByteArray());
    QVERIFY(!codec.heardTelnet());
    // Nothing more to ask once asked.
    QCOMPARE(codec.start(), QByteArray());

    // The server's first answer shows it speaks Telnet: BINARY is asked for now.
    QCOMPARE(codec.decode(hex("ff fd 03")).replies.toHex(' '), hex(askForBinary).toHex(' '));
    QVERIFY(codec.heardTelnet());
    (void)codec.decode(hex("ff fd 00 ff fb 00 ff fb 03"));
    QVERIFY(codec.awaitingOptions()); // COM-PORT-OPTION still unanswered
    // The server's WILL BINARY enables BINARY on the server side.
    QVERIFY(codec.isEnabled(TelnetCodec::Side::Server, TelnetCodec::binaryOption));
    QVERIFY(!codec.isEnabled(TelnetCodec::Side::Client, TelnetCodec::comPortOption));

    (void)codec.decode(hex("ff fd 2c"));
    // The server's DO for COM-PORT-OPTION both enables it on the client side and ends the wait.
    QVERIFY(!codec.awaitingOptions());
    QVERIFY(codec.isEnabled(TelnetCodec::Side::Client, TelnetCodec::comPortOption));
}

void tst_TelnetCodec::settingsRequests_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<TelnetCodec::FlowControl>("flowControl");
    QTest::addColumn<QByteArray>("requests");

    const auto request = [](const char *command, const char *value) {
        // Builds IAC SB COM-PORT-OPTION, the command code, the value, then IAC SE. The value's
        // 0xFF bytes are written already doubled in the rows.
        return hex("ff fa 2c") + hex(command) + hex(value) + hex("ff f0");
    };
    // The last request, with the same value in every row, goes out whatever the flow control.
    const QByteArray mask = request("0a", "1e");
    // 19200 is 0x4B00, so the speed goes as the four bytes 00 00 4b 00, most significant first.
    QTest::newRow("19200,n,8,1, none")
        << "19200,N,8,1" << TelnetCodec::FlowControl::None
        << request("01", "00 00 4b 00") + request("02", "08") + request("03", "01") +
               request("04", "01") + request("05", "01") + mask;
    QTest::newRow("9600,e,7,2, XON/XOFF")
        << askedSettings << askedFlowControl << hex(askedRequests);
    // 110 is 0x6E, giving 00 00 00 6e.
    QTest::newRow("110,o,5,1.5, RTS/CTS")
        << "110,O,5,1.5" << TelnetCodec::FlowControl::RtsCts
        << request("01", "00 00 00 6e") + request("02", "05") + request("03", "02") +
               request("04", "03") + request("05", "03") + mask;
    // 256000 is 0x3E800, giving 00 03 e8 00.
    QTest::newRow("256000,m,6,1") << "256000,M,6,1" << TelnetCodec::FlowControl::None
                                  << request("01", "00 03 e8 00") + request("02", "06") +
                                         request("03", "04") + request("04", "01") +
                                         request("05", "01") + mask;
    // 65535 is 0xFFFF. Each of its two 0xFF bytes is doubled, so the value takes six bytes on the
    // wire.
    QTest::newRow("65535,s,8,2: 0xFF in the speed doubled")
        << "65535,S,8,2" << TelnetCodec::FlowControl::None
        << request("01", "00 00 ff ff ff ff") + request("02", "08") + request("03", "05") +
               request("04", "02") + request("05", "01") + mask;
}

void tst_TelnetCodec::settingsRequests()
{
    QFETCH(QString, settings);
    QFETCH(TelnetCodec::FlowControl, flowControl);
    QFETCH(QByteArray, requests);

    TelnetCodec codec;
    (void)codec.start();
    (void)codec.decode(hex("ff fd 2c"));
    // Agreed already: the requests come back at once.
    QCOMPARE(codec.requestSettings(settingsFrom(settings), flowControl).toHex(' '),
             requests.toHex(' '));
    using Command = TelnetCodec::ComPortCommand;
    const QList<Command> asked = {Command::SetBaudRate, Command::SetDataSize, Command::SetParity,
                                  Command::SetStopSize, Command::SetControl};
    // Only the five setting commands wait for confirmation, in the order sent; the last request
    // sent is not tracked.
    QCOMPARE(codec.unconfirmed(), asked);
}

void tst_TelnetCodec::settingsWaitForAgreement()
{
    TelnetCodec codec;
    (void)codec.start();
    // Before agreement nothing is sent, but all five requests are already recorded as unconfirmed.
    QCOMPARE(codec.requestSettings(settingsFrom(askedSettings), askedFlowControl), QByteArray());
    QCOMPARE(codec.unconfirmed().size(), 5);

    const TelnetCodec::Decoded agreed = codec.decode(hex("ff fd 2c"));
    // Agreement releases the held requests ahead of the BINARY request. The second DO below gets
    // no reply, so they go out once only.
    QCOMPARE(agreed.replies.toHex(' '), (hex(askedRequests) + hex(askForBinary)).toHex(' '));
    // Sent once only.
    QCOMPARE(codec.decode(hex("ff fd 2c")).replies, QByteArray());

    (void)codec.decode(hex(ser2netAnswers));
    // Every request is confirmed once answered, even the stop size that came back different.
    QVERIFY(codec.unconfirmed().isEmpty());
}

void tst_TelnetCodec::refusedComPortDropsTheRequests()
{
    TelnetCodec codec;
    (void)codec.start();
    (void)codec.requestSettings(settingsFrom(askedSettings), askedFlowControl);
    const TelnetCodec::Decoded refused = codec.decode(hex("ff fe 2c"));
    // The refusal drops the held requests unsent. The only reply is the BINARY request that any
    // first server command brings.
    QCOMPARE(refused.replies.toHex(' '), hex(askForBinary).toHex(' '));
    QVERIFY(codec.unconfirmed().isEmpty());
    QVERIFY(!codec.isEnabled(TelnetCodec::Side::Client, TelnetCodec::comPortOption));
    // A later agreement by a confused server sends nothing held.
    const TelnetCodec::Decoded late = codec.decode(hex("ff fd 2c"));
    // The late DO is answered with WILL COM-PORT-OPTION and nothing else, so the dropped requests
    // stay dropped.
    QCOMPARE(late.replies.toHex(' '), hex("ff fb 2c").toHex(' '));
}

// The probe asks for the line's speed; its answer is a report, also when a setting of
// the speed was asked for after it and is answered after it.
void tst_TelnetCodec::probeIsAnsweredAsAReport()
{
    TelnetCodec codec;
    (void)codec.start();
    (void)codec.decode(hex("ff fd 2c"));
    // The probe sends a speed request with a zero value and is not recorded as unconfirmed.
    QCOMPARE(codec.probe().toHex(' '), hex("ff fa 2c 01 00 00 00 00 ff f0").toHex(' '));
    QVERIFY(codec.unconfirmed().isEmpty());
    (void)codec.requestSettings(settingsFrom(askedSettings), askedFlowControl);

    QStringList events;
    // The first speed answer, 19200, belongs to the probe; the second, 9600, answers the requested
    // setting.
    const TelnetCodec::Decoded decoded =
        codec.decode(hex("ff fa 2c 65 00 00 4b 00 ff f0") + hex(ser2netAnswers));
    for (const TelnetCodec::Event &event : decoded.events)
        events.append(describe(event));
    // The speed 19200 answers the probe: taken for the answer to 9600, it would differ.
    QCOMPARE(events, QStringList{"SET-STOPSIZE 1 instead of 2"});
    // The probe's answer neither raises an event nor clears anything; the set answers clear all
    // five.
    QVERIFY(codec.unconfirmed().isEmpty());
}

// No application object is created: the codec is driven only by direct calls.
QTEST_APPLESS_MAIN(tst_TelnetCodec)
#include "tst_telnetcodec.moc"
