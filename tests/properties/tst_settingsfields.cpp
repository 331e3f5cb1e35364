/*
 * Tests the two string functions that split a port settings text into parity, data bits and stop
 * bits and join entries back into a settings text, with no application object. readSettingsFields
 * reads each field at a fixed position counted from the end of the text. The offset is 2 for the
 * three-character 1.5 stop bits and for a lone dot, and 0 otherwise. A field whose position falls
 * before the start, or a parity letter it does not map, comes back empty. composeSettings trims
 * the entries and joins speed, the parity's upper-case initial, data bits and stop bits with
 * commas.
 */
#include "properties/SettingsFields.h"

#include <QTest>

class tst_SettingsFields : public QObject
{
    Q_OBJECT

private slots:
    void readsFieldsFromTheEnd_data();
    void readsFieldsFromTheEnd();
    void composesFromEntries_data();
    void composesFromEntries();
};

void tst_SettingsFields::readsFieldsFromTheEnd_data()
{
    // For 9600,n,8,1 the stop bits are the last character, the data bits two before it and the
    // parity two before that. With 1.5 at the end, each position moves two further left, which
    // offset records.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<QString>("writtenBack");

    QTest::newRow("9600,n,8,1") << "9600,n,8,1" << 0 << "None"
                                << "8"
                                << "1"
                                << "19200,N,8,1";
    QTest::newRow("19200,e,7,1.5") << "19200,e,7,1.5" << 2 << "Even"
                                   << "7"
                                   << "1.5"
                                   << "19200,E,7,1.5";
    QTest::newRow("115200,o,8,2") << "115200,o,8,2" << 0 << "Odd"
                                  << "8"
                                  << "2"
                                  << "19200,O,8,2";
    QTest::newRow("9600,n,8,1.5") << "9600,n,8,1.5" << 2 << "None"
                                  << "8"
                                  << "1.5"
                                  << "19200,N,8,1.5";
    QTest::newRow("mark") << "300,m,5,2" << 0 << "Mark"
                          << "5"
                          << "2"
                          << "19200,M,5,2";
    QTest::newRow("space") << "300,s,6,1" << 0 << "Space"
                           << "6"
                           << "1"
                           << "19200,S,6,1";
    // Only lower-case letters map to names: N gives an empty parity, and composing then leaves an
    // empty field between the commas.
    QTest::newRow("upper-case parity") << "9600,N,8,1" << 0 << ""
                                       << "8"
                                       << "1"
                                       << "19200,,8,1";
    QTest::newRow("unknown parity letter") << "9600,x,8,1" << 0 << ""
                                           << "8"
                                           << "1"
                                           << "19200,,8,1";
    // Too short for the positions: what lies before the text is simply not there.
    QTest::newRow("empty") << "" << 0 << ""
                           << ""
                           << ""
                           << "19200,,,";
    QTest::newRow("one character") << "1" << 0 << ""
                                   << ""
                                   << "1"
                                   << "19200,,,1";
    // In ,1 the data bits position lies one before index 0, so it reads empty; in 8,1 it is index
    // 0 and reads 8.
    QTest::newRow("data bits just before the start") << ",1" << 0 << ""
                                                     << ""
                                                     << "1"
                                                     << "19200,,,1";
    QTest::newRow("data bits at the first position") << "8,1" << 0 << ""
                                                     << "8"
                                                     << "1"
                                                     << "19200,,8,1";
    QTest::newRow("parity just before the start") << ",8,1" << 0 << ""
                                                  << "8"
                                                  << "1"
                                                  << "19200,,8,1";
    QTest::newRow("parity at the first position") << "n,8,1" << 0 << "None"
                                                  << "8"
                                                  << "1"
                                                  << "19200,N,8,1";
    QTest::newRow("only 1.5") << "1.5" << 2 << ""
                              << ""
                              << "1.5"
                              << "19200,,,1.5";
    // A lone dot still takes offset 2 and is returned unchanged as the stop bits.
    QTest::newRow("a lone dot") << "." << 2 << ""
                                << ""
                                << "."
                                << "19200,,,.";
}

void tst_SettingsFields::readsFieldsFromTheEnd()
{
    QFETCH(QString, settings);

    const SettingsFields fields = readSettingsFields(settings);

    QTEST(fields.offset, "offset");
    QTEST(fields.parity, "parity");
    QTEST(fields.dataBits, "dataBits");
    QTEST(fields.stopBits, "stopBits");
    // Composing with 19200 shows the round trip: the parity name goes back to its upper-case
    // initial, so None becomes N.
    QTEST(composeSettings(QStringLiteral("19200"), fields.parity, fields.dataBits, fields.stopBits),
          "writtenBack");
}

void tst_SettingsFields::composesFromEntries_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<QString>("settings");

    QTest::newRow("plain") << "115200"
                           << "Even"
                           << "7"
                           << "2"
                           << "115200,E,7,2";
    // Blanks around speed, data bits and stop bits are trimmed, so " 9600 " becomes 9600, and
    // Space becomes S.
    QTest::newRow("blanks around") << " 9600 "
                                   << "Space"
                                   << " 8 "
                                   << " 1.5 "
                                   << "9600,S,8,1.5";
    // An empty parity leaves an empty field, giving 19200,,8,1.
    QTest::newRow("no parity chosen") << "19200"
                                      << ""
                                      << "8"
                                      << "1"
                                      << "19200,,8,1";
}

void tst_SettingsFields::composesFromEntries()
{
    QFETCH(QString, speed);
    QFETCH(QString, parity);
    QFETCH(QString, dataBits);
    QFETCH(QString, stopBits);

    QTEST(composeSettings(speed, parity, dataBits, stopBits), "settings");
}

// Runs without a QApplication, since the tests only compare strings.
QTEST_APPLESS_MAIN(tst_SettingsFields)
#include "tst_settingsfields.moc"
