/*
 * Tests parseListFile, which turns a list file's bytes into items and a verdict. Table rows pin
 * the format's rules case by case, and a seeded random run checks that, whatever the input, the
 * verdict agrees with the items returned. Each row gives input bytes, the expected verdict and the
 * items expected back. When the verdict is not Accepted, the last of those items is the faulty
 * one, because parsing stops at the first fault.
 */
#include "transfer/ListParser.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

using Verdict = ListParseResult::Verdict;
// Lets the Verdict enum sit in a QTest data column and be fetched with QFETCH, both of which need
// a registered metatype.
Q_DECLARE_METATYPE(ListParseResult::Verdict)

namespace {

// "R0001" CR LF "R0002" CR LF ... : count distinct records of valid length.
QByteArray numberedLines(int count)
{
    QByteArray bytes;
    for (int n = 1; n <= count; ++n)
        bytes += 'R' + QByteArray::number(n).rightJustified(4, '0') + "\r\n";
    return bytes;
}

// The items numberedLines(count) should parse to, in the same order, so a row can pair the two.
QStringList numberedRecords(int count)
{
    QStringList records;
    for (int n = 1; n <= count; ++n)
        records << u'R' + QString::number(n).rightJustified(4, u'0');
    return records;
}

} // namespace

// Run without an application object, since the parser needs no event loop.
class tst_ListParser : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void anyBytesGiveAConsistentVerdict();
};

void tst_ListParser::parses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QStringList>("items");

    // One character over the 16 that the "16 characters" row accepts, so it trips TooLong wherever
    // it stands.
    const QString seventeen = QStringLiteral("12345678901234567");

    // The format's fixed rules.
    QTest::newRow("2400 records") << numberedLines(2400) << Verdict::Accepted
                                  << numberedRecords(2400);
    // Three more lines follow the 2401st, yet only 2401 items come back: the count fault stops
    // parsing at once.
    QTest::newRow("2401st record of valid length")
        << numberedLines(2401) + numberedLines(3) << Verdict::TooMany << numberedRecords(2401);
    // Item 2401 is the blank line, so it is reported as Empty rather than TooMany, and R9999 is
    // never read.
    QTest::newRow("empty 2401st item") << numberedLines(2400) + "\r\nR9999" << Verdict::Empty
                                       << numberedRecords(2400) + QStringList{QString()};
    QTest::newRow("over-long 2401st item")
        << numberedLines(2400) + seventeen.toLatin1() << Verdict::TooLong
        << numberedRecords(2400) + QStringList{seventeen};
    QTest::newRow("16 characters") << QByteArray("1234567890ABCDEF\r\n") << Verdict::Accepted
                                   << QStringList{"1234567890ABCDEF"};
    QTest::newRow("17 characters in item 5")
        << "a\r\nb\r\nc\r\nd\r\n" + seventeen.toLatin1() + "\r\nf\r\n"
        << Verdict::TooLong << QStringList{"a", "b", "c", "d", seventeen};
    QTest::newRow("blank line as 3rd item")
        << QByteArray("a\r\nb\r\n\r\nc\r\n") << Verdict::Empty << QStringList{"a", "b", ""};
    QTest::newRow("two records on a line")
        << QByteArray("a,b\r\nc\r\n") << Verdict::Accepted << QStringList{"a", "b", "c"};
    QTest::newRow("no line end after the last record")
        << QByteArray("a\r\nb") << Verdict::Accepted << QStringList{"a", "b"};
    QTest::newRow("extra blank line at the end")
        << QByteArray("a\r\nb\r\n\r\n") << Verdict::Empty << QStringList{"a", "b", ""};
    // The length 9 is passed because the literal holds a NUL, at which construction from a bare
    // char pointer would stop. The blank line after it is never reached, so the verdict is
    // HoldsNul, not Empty.
    QTest::newRow("NUL inside the 2nd item") << QByteArray("a\r\n1\0"
                                                           "2\r\n\r\n",
                                                           9)
                                             << Verdict::HoldsNul
                                             << QStringList{"a", QString::fromLatin1("1\0"
                                                                                     "2",
                                                                                     3)};
    // Contrast with the next row: one line end makes one empty item, while no bytes at all make no
    // items and are accepted.
    QTest::newRow("line end only") << QByteArray("\r\n") << Verdict::Empty << QStringList{""};
    QTest::newRow("empty file") << QByteArray() << Verdict::Accepted << QStringList{};
    // A blank third line is the fault reported; the 17-character tenth item after it is never
    // examined.
    QTest::newRow("first fault only")
        << "1\r\n2\r\n\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n" + seventeen.toLatin1() << Verdict::Empty
        << QStringList{"1", "2", ""};
    // The empty second item ends parsing, so "b" is not returned.
    QTest::newRow("nothing between two commas")
        << QByteArray("a,,b") << Verdict::Empty << QStringList{"a", ""};
    // Each byte maps to the Latin-1 character of the same value, with no decoding, so 0xE9 stays
    // one character.
    QTest::newRow("8-bit and control bytes kept, one character each")
        << QByteArray("\xE9t\xE9,a\x01\x7F", 7) << Verdict::Accepted
        << QStringList{QString::fromLatin1("\xE9t\xE9"), QString::fromLatin1("a\x01\x7F", 3)};

    // Line ends as Windows, Linux and old Mac editors write them.
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << Verdict::Accepted << QStringList{"a", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << Verdict::Accepted << QStringList{"a", "b"};
    QTest::newRow("mixed line ends")
        << QByteArray("a\r\nb\nc\rd") << Verdict::Accepted << QStringList{"a", "b", "c", "d"};
    // Two LFs in a row are two line ends, unlike CR LF, which is one, so an empty item lies
    // between them.
    QTest::newRow("blank line between LFs")
        << QByteArray("a\n\nb\n") << Verdict::Empty << QStringList{"a", ""};

    // Spaces and tabs.
    QTest::newRow("blanks around items")
        << QByteArray(" a ,\tb\t\r\n  c  ") << Verdict::Accepted << QStringList{"a", "b", "c"};
    QTest::newRow("blanks inside an item kept")
        << QByteArray("a b\tc\r\n") << Verdict::Accepted << QStringList{"a b\tc"};
    // Blanks are trimmed before the emptiness check, so a line of spaces and tabs counts as empty.
    QTest::newRow("line of blanks is blank")
        << QByteArray("a\r\n \t \r\nb") << Verdict::Empty << QStringList{"a", ""};

    // Double quotes.
    QTest::newRow("quoted items") << QByteArray("\"a\",\"b\"\r\n") << Verdict::Accepted
                                  << QStringList{"a", "b"};
    QTest::newRow("comma inside quotes")
        << QByteArray("\"a,b\",c") << Verdict::Accepted << QStringList{"a,b", "c"};
    QTest::newRow("blanks inside quotes kept")
        << QByteArray("  \" a \"  ,b") << Verdict::Accepted << QStringList{" a ", "b"};
    QTest::newRow("doubled quote")
        << QByteArray("\"a\"\"b\"") << Verdict::Accepted << QStringList{"a\"b"};
    // A quote is special only as an item's first non-blank character; elsewhere it is kept as
    // text.
    QTest::newRow("quotes count only at the start")
        << QByteArray("a\"b\"") << Verdict::Accepted << QStringList{"a\"b\""};
    // Text after the closing quote is appended to the item, and the trailing blank is trimmed as
    // usual: "a" plus b gives "ab".
    QTest::newRow("text after the closing quote kept")
        << QByteArray("\"a\"b ,c") << Verdict::Accepted << QStringList{"ab", "c"};
    // An unclosed quote ends at the line end, so the comma inside it stays part of "a,b", and the
    // next line parses normally.
    QTest::newRow("quote left open ends with its line")
        << QByteArray("\"a,b\r\nc\r\n\"d") << Verdict::Accepted << QStringList{"a,b", "c", "d"};
    QTest::newRow("16 characters inside quotes")
        << QByteArray("\"1234567890ABCDEF\"") << Verdict::Accepted
        << QStringList{"1234567890ABCDEF"};
    QTest::newRow("empty quotes") << QByteArray("a,\"\"") << Verdict::Empty << QStringList{"a", ""};

    // A comma that closes its line.
    QTest::newRow("comma before line end") << QByteArray("a,b,\r\nc,\nd,\re,") << Verdict::Accepted
                                           << QStringList{"a", "b", "c", "d", "e"};
    QTest::newRow("comma and blanks before line end")
        << QByteArray("a, \t\r\nb") << Verdict::Accepted << QStringList{"a", "b"};
    QTest::newRow("two commas before line end")
        << QByteArray("a,,\r\nb") << Verdict::Empty << QStringList{"a", ""};
    QTest::newRow("comma then blank line")
        << QByteArray("a,\r\n\r\nb") << Verdict::Empty << QStringList{"a", ""};

    // Ctrl-Z and the byte order mark.
    QTest::newRow("Ctrl-Z after the last line")
        << QByteArray("a\r\nb\r\n\x1A") << Verdict::Accepted << QStringList{"a", "b"};
    // Ctrl-Z ends the list wherever it appears, even mid-line or inside quotes; everything after
    // it, blank lines included, is ignored.
    QTest::newRow("Ctrl-Z inside ends the list")
        << QByteArray("a\r\nb\x1A\r\n\r\nc") << Verdict::Accepted << QStringList{"a", "b"};
    QTest::newRow("Ctrl-Z inside quotes ends the list")
        << QByteArray("\"a\x1A,b\"") << Verdict::Accepted << QStringList{"a"};
    QTest::newRow("Ctrl-Z alone") << QByteArray("\x1A") << Verdict::Accepted << QStringList{};
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                         "a\r\n")
                                           << Verdict::Accepted << QStringList{"a"};
}

// Runs one row and checks the counters derived from it. For "blank line as 3rd item",
// recordCount() is 0 and rejectedRecord() is 3, the one-based number of the faulty last item.
void tst_ListParser::parses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Verdict, verdict);
    QFETCH(QStringList, items);

    const ListParseResult result = parseListFile(bytes);
    QCOMPARE(result.verdict, verdict);
    QCOMPARE(QStringList(result.items), items);
    QCOMPARE(result.recordCount(), verdict == Verdict::Accepted ? items.size() : 0);
    QCOMPARE(result.rejectedRecord(), verdict == Verdict::Accepted ? 0 : items.size());
}

// Random bytes, rich in the ones that matter to the format: whatever comes in, the
// verdict agrees with the items and nothing past the first fault is read.
void tst_ListParser::anyBytesGiveAConsistentVerdict()
{
    static constexpr char alphabet[] = {',',  '\r', '\n', '"', ' ',    '\t',   0x1A,
                                        '\0', 'a',  'b',  'c', '\xEF', '\xBB', '\xBF'};
    // A fixed seed makes every run draw the same bytes, so a failure can be reproduced.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 3000; ++round) {
        // Most rounds are short; the last 100 reach up to 39999 bytes, enough to pass the record
        // limit. Uninitialized is fine because every byte is overwritten below.
        QByteArray bytes(random.bounded(round < 2900 ? 64 : 40000), Qt::Uninitialized);
        // A quarter of the bytes are any value; the rest come from the alphabet of bytes the
        // format treats specially.
        for (char &byte : bytes)
            byte = random.bounded(4) == 0 ? char(random.bounded(256))
                                          : alphabet[random.bounded(int(sizeof alphabet))];

        const ListParseResult result = parseListFile(bytes);
        const auto &items = result.items;
        // One more than the limit is allowed, because the item that trips TooMany is kept.
        QVERIFY(items.size() <= ListParseResult::maxRecords + 1);
        // Every item but the last must be valid, which shows nothing past the first fault was
        // read.
        for (qsizetype i = 0; i + 1 < items.size(); ++i) {
            QVERIFY(!items[i].isEmpty() && items[i].size() <= ListParseResult::maxRecordLength);
            QVERIFY(!items[i].contains(QChar(u'\0')));
        }
        // With no items, 1 stands in so that an accepted empty input passes the range check below.
        const qsizetype lastLength = items.isEmpty() ? 1 : items.last().size();
        switch (result.verdict) {
        case Verdict::Accepted:
            QVERIFY(lastLength >= 1 && lastLength <= ListParseResult::maxRecordLength);
            QVERIFY(items.size() <= ListParseResult::maxRecords);
            break;
        case Verdict::TooLong:
            QVERIFY(lastLength > ListParseResult::maxRecordLength);
            break;
        case Verdict::Empty:
            QCOMPARE(lastLength, 0);
            break;
        case Verdict::HoldsNul:
            QVERIFY(items.last().contains(QChar(u'\0')));
            break;
        case Verdict::TooMany:
            QCOMPARE(items.size(), ListParseResult::maxRecords + 1);
            QVERIFY(lastLength >= 1 && lastLength <= ListParseResult::maxRecordLength);
            break;
        }
    }
}

QTEST_APPLESS_MAIN(tst_ListParser)
#include "tst_listparser.moc"
