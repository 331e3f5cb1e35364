// Any bytes as a list file: the parser must come back with records or a rejection,
// and what it accepts must be something the terminal can take.

#include "transfer/ListParser.h"

#include <QByteArrayView>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Aborting raises SIGABRT, which libFuzzer reports as a crash, so it keeps the input that broke a
// rule; the value goes to stderr beside the reason.
[[noreturn]] void fail(const char *what, qsizetype value)
{
    std::fprintf(stderr, "fuzz_listparser: %s (%lld)\n", what, static_cast<long long>(value));
    std::abort();
}

} // namespace

// Every byte string, the empty one too, is parsed once as a whole list file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const ListParseResult result = parseListFile(bytes);

    if (result.accepted()) {
        if (result.recordCount() > ListParseResult::maxRecords)
            fail("more records accepted than the terminal takes", result.recordCount());
        // On acceptance the count must match what was actually read, item for item.
        if (result.recordCount() != result.items.size())
            fail("record count differs from the items read", result.recordCount());
        for (const QString &item : result.items) {
            // A record the terminal takes has 1 to maxRecordLength characters and no NUL, since a
            // NUL would end the download early.
            if (item.isEmpty() || item.size() > ListParseResult::maxRecordLength)
                fail("accepted a record of a length the terminal refuses", item.size());
            if (item.contains(QChar(u'\0')))
                fail("accepted a record holding the end marker", item.size());
        }
        if (result.rejectedRecord() != 0)
            fail("an accepted file names a rejected record", result.rejectedRecord());
        return 0;
    }

    // A rejection stops at the rejected item, which is the last one read.
    const qsizetype rejected = result.rejectedRecord();
    // rejectedRecord is 1-based: rejecting the third of three items read gives 3, equal to
    // items.size(). Below 1 would also leave items.last() with nothing to return.
    if (rejected < 1 || rejected != result.items.size())
        fail("the rejected record is not the last item read", rejected);
    if (result.recordCount() != 0)
        fail("a rejected file still counts records", result.recordCount());
    const QString &culprit = result.items.last();
    switch (result.verdict) {
    case ListParseResult::Verdict::TooLong:
        if (culprit.size() <= ListParseResult::maxRecordLength)
            fail("rejected as too long, but short enough", culprit.size());
        break;
    case ListParseResult::Verdict::Empty:
        if (!culprit.isEmpty())
            fail("rejected as empty, but not empty", culprit.size());
        break;
    case ListParseResult::Verdict::HoldsNul:
        if (!culprit.contains(QChar(u'\0')))
            fail("rejected for a NUL it does not hold", culprit.size());
        break;
    // Only the first item past the limit is rejected, so a file over the limit stops at maxRecords
    // + 1.
    case ListParseResult::Verdict::TooMany:
        if (rejected != ListParseResult::maxRecords + 1)
            fail("rejected as too many at the wrong record", rejected);
        break;
    // fail never returns, so this case does not fall out of the switch.
    case ListParseResult::Verdict::Accepted:
        fail("a rejection with the verdict of an accepted file", rejected);
    }
    // Items before the rejected one were all valid records.
    for (qsizetype i = 0; i + 1 < result.items.size(); ++i) {
        const qsizetype length = result.items.at(i).size();
        if (length < 1 || length > ListParseResult::maxRecordLength ||
            result.items.at(i).contains(QChar(u'\0')))
            fail("an invalid item passed before the rejection", i + 1);
    }
    return 0;
}
