#include "ListParser.h"

#include "Protocol.h"

#include <QByteArray>
#include <algorithm>

namespace {

constexpr char endOfFile = 0x1A;
constexpr QByteArrayView utf8ByteOrderMark("\xEF\xBB\xBF");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Walks the bytes one item at a time. Every look at a byte is bounds-checked, so
// truncated quotes, stray line ends and control bytes all end up as plain items.
class ItemReader
{
public:
    explicit ItemReader(QByteArrayView bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_pos >= m_bytes.size(); }

    QByteArray next()
    {
        skipBlanks();
        QByteArray item;
        if (peek() == '"') {
            ++m_pos;
            readQuoted(item);
        }
        readUnquoted(item);
        consumeDelimiter();
        return item;
    }

private:
    // Zero stands for "no byte here"; a real zero byte is never a delimiter either.
    char peek(qsizetype ahead = 0) const
    {
        const qsizetype at = m_pos + ahead;
        return at < m_bytes.size() ? m_bytes[at] : '\0';
    }

    bool atDelimiter() const { return atEnd() || peek() == ',' || isLineEnd(peek()); }

    void skipBlanks()
    {
        while (!atEnd() && isBlank(peek()))
            ++m_pos;
    }

    // Up to the closing quote. A quote left open ends with its line, so one stray
    // quote cannot swallow the rest of the list.
    void readQuoted(QByteArray &item)
    {
        while (!atEnd() && !isLineEnd(peek())) {
            const char c = peek();
            ++m_pos;
            if (c != '"') {
                item.append(c);
            } else if (peek() == '"') {
                item.append('"');
                ++m_pos;
            } else {
                return;
            }
        }
    }

    // Whatever follows up to the delimiter is kept as written, trailing blanks aside.
    void readUnquoted(QByteArray &item)
    {
        const qsizetype start = m_pos;
        while (!atDelimiter())
            ++m_pos;
        qsizetype end = m_pos;
        while (end > start && isBlank(m_bytes[end - 1]))
            --end;
        item.append(m_bytes.sliced(start, end - start));
    }

    void consumeLineEnd()
    {
        if (peek() == '\r' && peek(1) == '\n')
            m_pos += 2;
        else if (isLineEnd(peek()))
            ++m_pos;
    }

    void consumeDelimiter()
    {
        if (atEnd())
            return;
        if (peek() != ',') {
            consumeLineEnd();
            return;
        }
        ++m_pos;
        // "1001,1002," is two records: a comma that closes its line leaves no
        // empty item behind it.
        qsizetype after = m_pos;
        while (after < m_bytes.size() && isBlank(m_bytes[after]))
            ++after;
        if (after == m_bytes.size() || isLineEnd(m_bytes[after])) {
            m_pos = after;
            consumeLineEnd();
        }
    }

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

QByteArrayView listContent(QByteArrayView bytes)
{
    if (bytes.startsWith(utf8ByteOrderMark))
        bytes = bytes.sliced(utf8ByteOrderMark.size());
    const auto eof = std::find(bytes.begin(), bytes.end(), endOfFile);
    return bytes.first(eof - bytes.begin());
}

} // namespace

ListParseResult parseListFile(QByteArrayView bytes)
{
    ListParseResult result;
    ItemReader reader(listContent(bytes));
    // The tests run in this order, one fault at most, and the count only for an
    // item of valid length: an over-long or empty 2401st item is reported as such.
    while (!reader.atEnd()) {
        const QByteArray item = reader.next();
        result.items.append(QString::fromLatin1(item));
        if (item.size() > ListParseResult::maxRecordLength) {
            result.verdict = ListParseResult::Verdict::TooLong;
            break;
        }
        if (item.isEmpty()) {
            result.verdict = ListParseResult::Verdict::Empty;
            break;
        }
        if (item.contains(Protocol::endMarker)) {
            result.verdict = ListParseResult::Verdict::HoldsNul;
            break;
        }
        if (result.items.size() > ListParseResult::maxRecords) {
            result.verdict = ListParseResult::Verdict::TooMany;
            break;
        }
    }
    return result;
}
