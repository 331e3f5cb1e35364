#include "ListFile.h"

#include <QFile>
#include <QFileInfo>

namespace ListFile {

namespace {

// 2400 records of 16 characters with their separators take about 41 KB; anything
// beyond this is not a list, and reading it whole would only cost memory.
constexpr qint64 largestFile = 1024 * 1024;

// A list file as read from disk, before its records are checked.
struct ListFileBytes
{
    QByteArray bytes;
    QString failure; // why the file could not be read; empty when it was
};

ListFileBytes read(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {{}, QStringLiteral("the file does not exist")};
    if (info.isDir())
        return {{}, QStringLiteral("it is a folder, not a file")};
    // Devices and pipes could block or never end.
    if (!info.isFile())
        return {{}, QStringLiteral("it is not a regular file")};
    const QString tooLarge = QStringLiteral("it is larger than 1 MB, far more than any list");
    if (info.size() > largestFile)
        return {{}, tooLarge};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    // One byte more than allowed tells a file that grew since it was looked at.
    QByteArray bytes = file.read(largestFile + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    if (bytes.size() > largestFile)
        return {{}, tooLarge};
    return {bytes, {}};
}

QString rejectionMessage(const ListParseResult &result)
{
    const QString record = QString::number(result.rejectedRecord());
    switch (result.verdict) {
    case ListParseResult::Verdict::TooLong:
        return QStringLiteral("Length can not be bigger than 16 digits in record. ") + record;
    case ListParseResult::Verdict::Empty:
        return QStringLiteral("Length is empty in record ") + record +
               QStringLiteral(", please delete it!");
    case ListParseResult::Verdict::HoldsNul:
        return QStringLiteral("NUL character in record ") + record +
               QStringLiteral(", please delete it!");
    case ListParseResult::Verdict::TooMany:
        return QStringLiteral("Record number can not exceed 2400, please double check it!");
    case ListParseResult::Verdict::Accepted:
        break;
    }
    return {};
}

QString readFailureMessage(const QString &path, const QString &failure)
{
    return QStringLiteral("The list file \"%1\" could not be read: %2.").arg(path, failure);
}

} // namespace

Result<QByteArray> readBytes(const QString &path)
{
    ListFileBytes file = read(path);
    if (!file.failure.isEmpty())
        return Failure(FailureKind::ListUnreadable, readFailureMessage(path, file.failure));
    return std::move(file.bytes);
}

Result<> check(const ListParseResult &list)
{
    if (list.accepted())
        return {};
    return Failure(FailureKind::ListRejected, rejectionMessage(list));
}

Result<ListParseResult> load(const QString &path)
{
    const Result<QByteArray> bytes = readBytes(path);
    if (!bytes)
        return bytes.failure();
    ListParseResult list = parseListFile(*bytes);
    if (const Result<> checked = check(list); !checked)
        return checked.failure();
    return list;
}

} // namespace ListFile
