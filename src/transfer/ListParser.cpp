#include "ListParser.h"

#include "Protocol.h"

#include <utility>

namespace {

constexpr char endOfFileMark = 0x1A;
constexpr QByteArrayView utf8ByteOrderMark("\xEF\xBB\xBF");
// As much of an item as its checks need: one character more than a record may hold
// tells an over-long one.
constexpr qsizetype keptItemLength = ListParseResult::maxRecordLength + 1;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

bool ListParser::feed(QByteArrayView bytes)
{
    for (const char byte : bytes) {
        if (m_state == State::Done)
            break;
        if (m_headDone) {
            take(byte);
            continue;
        }
        m_head.append(byte);
        if (m_head == utf8ByteOrderMark) {
            m_headDone = true;
            m_head.clear();
        } else if (!utf8ByteOrderMark.startsWith(m_head)) {
            m_headDone = true;
            for (const char held : std::exchange(m_head, {}))
                take(held);
        }
    }
    return m_state != State::Done;
}

ListParseResult ListParser::finish()
{
    if (!m_headDone) {
        m_headDone = true;
        for (const char held : std::exchange(m_head, {}))
            take(held);
    }
    endOfFile();
    return std::move(m_result);
}

void ListParser::take(char byte)
{
    if (byte == endOfFileMark) {
        endOfFile();
        return;
    }
    switch (m_state) {
    case State::BetweenItems:
        if (std::exchange(m_afterCr, false) && byte == '\n')
            return;
        beginItem(byte);
        return;
    case State::AfterComma:
        // "1001,1002," is two records: a comma that closes its line leaves no empty
        // item behind it. Blanks before anything else are the next item's to skip.
        if (isBlank(byte))
            return;
        isLineEnd(byte) ? lineEnded(byte) : beginItem(byte);
        return;
    case State::Leading:
        if (isBlank(byte))
            return;
        if (byte == '"') {
            m_state = State::Quoted;
            return;
        }
        m_state = State::Unquoted;
        take(byte);
        return;
    case State::Quoted:
        // A quote left open ends with its line, so one stray quote cannot swallow the
        // rest of the list.
        if (byte == '"') {
            m_state = State::QuoteSeen;
        } else if (!isLineEnd(byte)) {
            append(byte);
        } else {
            endItem();
            lineEnded(byte);
        }
        return;
    case State::QuoteSeen:
        if (byte == '"') {
            m_state = State::Quoted;
            append(byte);
            return;
        }
        // Whatever follows the closing quote is kept as written, trailing blanks aside.
        m_state = State::Unquoted;
        take(byte);
        return;
    case State::Unquoted:
        if (byte == ',') {
            endItem();
            if (m_state != State::Done)
                m_state = State::AfterComma;
        } else if (isLineEnd(byte)) {
            endItem();
            lineEnded(byte);
        } else if (isBlank(byte)) {
            if (m_blanks.size() < keptItemLength)
                m_blanks.append(byte);
            ++m_blankCount;
        } else {
            for (const char blank : std::exchange(m_blanks, {}))
                append(blank);
            m_itemLength += m_blankCount - std::exchange(m_blankCount, 0);
            append(byte);
        }
        return;
    case State::Done:
        return;
    }
}

void ListParser::beginItem(char byte)
{
    m_item.clear();
    m_itemLength = 0;
    m_blanks.clear();
    m_blankCount = 0;
    m_state = State::Leading;
    take(byte);
}

void ListParser::append(char byte)
{
    if (m_state == State::Done)
        return;
    if (m_item.size() < keptItemLength)
        m_item.append(byte);
    // An item only grows: once too long, nothing after it can change the verdict.
    if (++m_itemLength > ListParseResult::maxRecordLength)
        endItem();
}

void ListParser::endItem()
{
    using Verdict = ListParseResult::Verdict;
    m_result.items.append(QString::fromLatin1(m_item));
    // The tests run in this order, one fault at most, and the count only for an item
    // of valid length: an over-long or empty 2401st item is reported as such.
    if (m_itemLength > ListParseResult::maxRecordLength)
        m_result.verdict = Verdict::TooLong;
    else if (m_itemLength == 0)
        m_result.verdict = Verdict::Empty;
    else if (m_item.contains(Protocol::endMarker))
        m_result.verdict = Verdict::HoldsNul;
    else if (m_result.items.size() > ListParseResult::maxRecords)
        m_result.verdict = Verdict::TooMany;
    m_state = m_result.accepted() ? State::BetweenItems : State::Done;
}

void ListParser::lineEnded(char byte)
{
    if (m_state == State::Done)
        return;
    m_state = State::BetweenItems;
    m_afterCr = byte == '\r';
}

void ListParser::endOfFile()
{
    switch (m_state) {
    case State::Leading:
    case State::Quoted:
    case State::QuoteSeen:
    case State::Unquoted:
        endItem();
        break;
    case State::BetweenItems:
    case State::AfterComma:
    case State::Done:
        break;
    }
    m_state = State::Done;
}

ListParseResult parseListFile(QByteArrayView bytes)
{
    ListParser parser;
    parser.feed(bytes);
    return parser.finish();
}
