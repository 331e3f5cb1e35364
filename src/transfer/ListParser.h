#pragma once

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
    // rejection the rejected item is the last one; nothing after it has been read.
    QList<QString> items;

    bool accepted() const { return verdict == Verdict::Accepted; }
    qsizetype recordCount() const { return accepted() ? items.size() : 0; }
    // The number, counted from 1, of the rejected item; 0 when accepted.
    qsizetype rejectedRecord() const { return accepted() ? 0 : items.size(); }
};

// Reads and checks the items of a list file. Any bytes are safe input.
ListParseResult parseListFile(QByteArrayView bytes);
