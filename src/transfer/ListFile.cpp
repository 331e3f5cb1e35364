#include "ListFile.h"

#include <QFile>
#include <QFileInfo>

namespace ListFile {

namespace {

// A list file is read in pieces of this size, and only as far as its checks need.
constexpr qint64 readPiece = qint64(64) * 1024;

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

Result<ListParseResult> read(const QString &path)
{
    const auto unreadable = [&path](const QString &reason) {
        return Failure(FailureKind::ListUnreadable, readFailureMessage(path, reason));
    };
    const QFileInfo info(path);
    if (!info.exists())
        return unreadable(QStringLiteral("the file does not exist"));
    if (info.isDir())
        return unreadable(QStringLiteral("it is a folder, not a file"));
    // Devices and pipes could block or never end.
    if (!info.isFile())
        return unreadable(QStringLiteral("it is not a regular file"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return unreadable(file.errorString());
    // However large the file, no more of it is held than a piece: the parser keeps what
    // the checks need, and says when the rest can change nothing.
    ListParser parser;
    QByteArray piece(readPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0)
            return unreadable(file.errorString());
        if (n == 0 || !parser.feed(QByteArrayView(piece).first(n)))
            break;
    }
    return parser.finish();
}

Result<> check(const ListParseResult &list)
{
    if (list.accepted())
        return {};
    return Failure(FailureKind::ListRejected, rejectionMessage(list));
}

Result<ListParseResult> load(const QString &path)
{
    Result<ListParseResult> list = read(path);
    if (!list)
        return list;
    if (const Result<> checked = check(*list); !checked)
        return checked.failure();
    return list;
}

} // namespace ListFile
