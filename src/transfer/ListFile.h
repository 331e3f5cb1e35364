#pragma once

#include "ListParser.h"

#include <QByteArray>
#include <QString>

// A list file as read from disk, before its records are checked.
struct ListFileBytes
{
    QByteArray bytes;
    QString failure; // why the file could not be read; empty when it was
};

namespace ListFile {

// 2400 records of 16 characters with their separators take about 41 KB; anything
// beyond this is not a list, and reading it whole would only cost memory.
inline constexpr qint64 largestFile = 1024 * 1024;

// The whole file, or why it could not be read (missing, a folder or device, no
// permission, a read error, too large).
ListFileBytes read(const QString &path);

// "The list file "PATH" could not be read: REASON."
QString readFailureMessage(const QString &path, const QString &failure);

// What the user is told about a list that was not accepted; empty for an accepted one.
QString rejectionMessage(const ListParseResult &result);

} // namespace ListFile
