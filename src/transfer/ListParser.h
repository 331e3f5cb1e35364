#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// A list file is plain text, one byte per character, read front to back as items:
// each item is one record of 1 to 16 characters, and a file holds at most 2400 of
// them. An item ends at a comma, a line end (CR LF, a lone CR or a lone LF) or the
// end of the file. Finer points:
// - spaces and tabs around an item are not part of it;
// - an item may be put in double quotes, which keep commas and surrounding spaces
//   inside it ("" stands for one quote); quotes never span a line end;
// - a comma that is the last thing on its line (spaces and tabs aside) only ends the
//   item before it; a blank line, or nothing between two commas, is an empty item;
// - a Ctrl-Z (0x1A) ends the file, as in DOS text files, and a UTF-8 byte order mark
//   at the very start is skipped;
// - a NUL byte is the terminal's end of the list, so a record holding one (a UTF-16
//   file is full of them) is refused rather than sent cut short.
struct ListParseResult
{
    static constexpr qsizetype maxRecordLength = 16;
    static constexpr qsizetype maxRecords = 2400;

    enum class Verdict
    {
        Accepted,
        TooLong,
        Empty,
        HoldsNul,
        TooMany
    };

    Verdict verdict = Verdict::Accepted;
    // Every item read, in file order, each byte widened to one character. After a
    // rejection the rejected item is the last one; nothing after it has been read. An
    // item too long to be a record is kept as far as its first character too many.
    QList<QString> items;

    bool accepted() const { return verdict == Verdict::Accepted; }
    qsizetype recordCount() const { return accepted() ? items.size() : 0; }
    // The number, counted from 1, of the rejected item; 0 when accepted.
    qsizetype rejectedRecord() const { return accepted() ? 0 : items.size(); }
};

// Reads and checks the items of a list file as its bytes come, a piece at a time, and
// wants no more once the verdict is known: at the first fault, or at the item one past
// the most a list holds. What it keeps stays small whatever the file holds (an item's
// first 17 characters at most), so a file of any size is read in bounded memory. Any
// bytes are safe input, cut into pieces anywhere.
class ListParser
{
public:
    // Takes the file's next bytes; false once the verdict is known and the rest of the
    // file would change nothing.
    bool feed(QByteArrayView bytes);
    // The file ended (or its Ctrl-Z came): the item under way, if any, ends here.
    ListParseResult finish();

private:
    enum class State
    {
        BetweenItems, // no item begun: the end of the file adds none
        Leading,      // an item begun, its leading blanks skipped
        Quoted,       // inside the quotes an item started with
        QuoteSeen,    // a quote inside them: "" stands for one, anything else closes them
        Unquoted,     // the item's text outside quotes, trailing blanks held back
        AfterComma,   // blanks after a comma: a line end or the file's end next adds no item
        Done,         // the verdict is known
    };

    void take(char byte);
    void beginItem(char byte);
    void append(char byte);
    void endItem();
    // A line end ended what came before it: CR LF counts as one.
    void lineEnded(char byte);
    void endOfFile();

    ListParseResult m_result;
    State m_state = State::BetweenItems;
    // The first bytes, until they are known to be a byte order mark or not.
    QByteArray m_head;
    bool m_headDone = false;
    // A CR ended the line: an LF right after it belongs to it.
    bool m_afterCr = false;
    // The item under way: its first characters, and its length in full.
    QByteArray m_item;
    qint64 m_itemLength = 0;
    // Blanks after the item's text so far: part of it only if more text follows.
    QByteArray m_blanks;
    qint64 m_blankCount = 0;
};

// Reads and checks the items of a whole list file held in memory.
ListParseResult parseListFile(QByteArrayView bytes);
