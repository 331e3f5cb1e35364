/*
 * Checks parseSerialSettings on the comma-separated text of speed, parity, data bits and stop
 * bits. Accepted rows must read back through text() in a normalised form: parity is lower-cased,
 * and blanks and tabs around fields are dropped. Refused rows must fail with one exact message.
 * The second argument of parseSerialSettings says whether 1.5 stop bits are on offer. The refusal
 * rows pass false, and a separate slot passes true to check that 1.5 is taken and that the
 * stop-bit hint then lists it. QTest runs each slot once per row of the _data method of the same
 * name.
 */
#include "serial/SerialSettings.h"

#include <QTest>

class tst_SerialSettings : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void oneAndHalfStopBitsWhereThePlatformHasThem();
};

void tst_SerialSettings::accepted_data()
{
    // text is what the user typed; readBack is what text() must give for it after parsing.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("default") << "19200,N,8,1"
                             << "19200,n,8,1";
    QTest::newRow("lower-case parity") << "9600,n,8,1"
                                       << "9600,n,8,1";
    QTest::newRow("even") << "4800,E,7,1"
                          << "4800,e,7,1";
    QTest::newRow("odd, 2 stop bits") << "115200,o,8,2"
                                      << "115200,o,8,2";
    QTest::newRow("mark") << "2400,M,7,2"
                          << "2400,m,7,2";
    QTest::newRow("space") << "1200,s,8,1"
                           << "1200,s,8,1";
    QTest::newRow("lowest speed, 5 data bits") << "110,N,5,1"
                                               << "110,n,5,1";
    QTest::newRow("6 data bits") << "300,N,6,1"
                                 << "300,n,6,1";
    QTest::newRow("highest speed") << "256000,N,8,1"
                                   << "256000,n,8,1";
    // The speed need not be a standard rate: any whole number between the bounds that the 109 and
    // 256001 refusal rows mark passes.
    QTest::newRow("speed not in any list") << "14401,N,8,1"
                                           << "14401,n,8,1";
    // Blanks at the ends of the whole text and around each comma are trimmed; the refusal row with
    // a blank inside the speed shows that only edges are trimmed.
    QTest::newRow("blanks around fields") << " 9600 , N , 8 , 1 "
                                          << "9600,n,8,1";
    QTest::newRow("tab around a field") << "9600,\tE,7,2"
                                        << "9600,e,7,2";
}

void tst_SerialSettings::accepted()
{
    QFETCH(QString, text);
    QFETCH(QString, readBack);

    // The result converts to false on failure, carries the message in failure(), and reaches the
    // settings through ->.
    const auto parsed = parseSerialSettings(text);
    // Failing with the parser's own message shows why a row meant to pass was refused.
    if (!parsed)
        QFAIL(qPrintable(parsed.failure().message()));
    QCOMPARE(parsed->text(), readBack);
}

void tst_SerialSettings::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");

    // Each template holds %1 for the offending field and, apart from shape, %2 for the whole text,
    // so the rows can rebuild the exact message.
    const QString shape = QStringLiteral(
        "The port settings \"%1\" are not valid: give speed, parity, data bits and stop bits "
        "separated by commas, for example 19200,N,8,1.");
    const QString speed = QStringLiteral(
        "The speed \"%1\" in the port settings \"%2\" is not valid: use a speed from 110 to "
        "256000.");
    const QString parity = QStringLiteral(
        "The parity \"%1\" in the port settings \"%2\" is not valid: use N (none), E (even), "
        "O (odd), M (mark) or S (space).");
    const QString dataBits = QStringLiteral(
        "The data bits \"%1\" in the port settings \"%2\" are not supported: use 5, 6, 7 or 8.");
    const QString stopBits = QStringLiteral(
        "The stop bits \"%1\" in the port settings \"%2\" are not valid: use 1 or 2.");

    QTest::newRow("empty") << "" << shape.arg("");
    QTest::newRow("three fields") << "9600,N,8" << shape.arg("9600,N,8");
    QTest::newRow("five fields") << "9600,N,8,1,1" << shape.arg("9600,N,8,1,1");
    QTest::newRow("speed too low") << "109,N,8,1" << speed.arg("109", "109,N,8,1");
    QTest::newRow("speed too high") << "256001,N,8,1" << speed.arg("256001", "256001,N,8,1");
    // A speed too large for a 32-bit int still gets the speed message, not a shape or overflow
    // failure.
    QTest::newRow("speed huge") << "99999999999,N,8,1"
                                << speed.arg("99999999999", "99999999999,N,8,1");
    // A sign is not read as part of the number; the text is quoted back unchanged.
    QTest::newRow("speed with sign") << "+9600,N,8,1" << speed.arg("+9600", "+9600,N,8,1");
    QTest::newRow("speed with blank inside") << "96 00,N,8,1" << speed.arg("96 00", "96 00,N,8,1");
    QTest::newRow("speed missing") << ",N,8,1" << speed.arg("", ",N,8,1");
    QTest::newRow("parity word") << "9600,None,8,1" << parity.arg("None", "9600,None,8,1");
    QTest::newRow("parity unknown") << "9600,X,8,1" << parity.arg("X", "9600,X,8,1");
    QTest::newRow("parity missing") << "9600,,8,1" << parity.arg("", "9600,,8,1");
    QTest::newRow("4 data bits") << "19200,N,4,1" << dataBits.arg("4", "19200,N,4,1");
    QTest::newRow("9 data bits") << "19200,N,9,1" << dataBits.arg("9", "19200,N,9,1");
    // The field must be written exactly: 08 is refused although its value is 8, as is 1.0 for the
    // stop bits below.
    QTest::newRow("data bits 08") << "19200,N,08,1" << dataBits.arg("08", "19200,N,08,1");
    QTest::newRow("stop bits 3") << "19200,N,8,3" << stopBits.arg("3", "19200,N,8,3");
    QTest::newRow("stop bits 1.0") << "19200,N,8,1.0" << stopBits.arg("1.0", "19200,N,8,1.0");
    QTest::newRow("stop bits 0") << "19200,N,8,0" << stopBits.arg("0", "19200,N,8,0");
    // With 1.5 unavailable it gets its own "not supported" message, distinct from the one for a
    // value that is never valid.
    QTest::newRow("1.5 stop bits where unsupported")
        << "9600,N,8,1.5"
        << "The stop bits \"1.5\" in the port settings \"9600,N,8,1.5\" are not supported by "
           "serial ports on this system: use 1 or 2.";
    // QString::arg with two arguments fills both in one pass, so %3 stays literal in the expected
    // message; the parser must not let the user's text be read as a template.
    QTest::newRow("placeholder in the text") << "%3,N,8,1" << speed.arg("%3", "%3,N,8,1");
}

void tst_SerialSettings::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, description);

    // false: the refusals are those of a platform without 1.5 stop bits, so the hints offer only 1
    // or 2.
    const auto parsed = parseSerialSettings(text, false);
    QVERIFY(!parsed);
    QCOMPARE(parsed.failure().message(), description);
}

void tst_SerialSettings::oneAndHalfStopBitsWhereThePlatformHasThem()
{
    // true: 1.5 is accepted, reads back as "1.5" and sets OneAndHalf.
    const auto parsed = parseSerialSettings(QStringLiteral("19200,E,7,1.5"), true);
    QVERIFY(parsed.ok());
    QCOMPARE(parsed->text(), QStringLiteral("19200,e,7,1.5"));
    QCOMPARE(parsed->stopBits, SerialSettings::StopBits::OneAndHalf);

    // Where 1.5 is taken, the refusal of a bad stop-bit field offers it too.
    const auto refused = parseSerialSettings(QStringLiteral("19200,E,7,3"), true);
    QVERIFY(!refused);
    QCOMPARE(refused.failure().message(),
             QStringLiteral("The stop bits \"3\" in the port settings \"19200,E,7,3\" are not "
                            "valid: use 1, 1.5 or 2."));
}

// No application object is created; the parser needs no event loop.
QTEST_APPLESS_MAIN(tst_SerialSettings)
#include "tst_serialsettings.moc"
