#pragma once

#include "ListParser.h"
#include "base/Result.h"

#include <QByteArray>
#include <QString>

// A list file, as Download List and the command line take it.
namespace ListFile {

// The file's items, read as far as the checks need (to the first fault, or the item
// one past the most a list holds), so that a file of any size takes little memory. A
// file that cannot be read (missing, a folder or device, no permission, a read error)
// fails as ListUnreadable with "The list file "PATH" could not be read: REASON."
Result<ListParseResult> read(const QString &path);

// A parsed list that is refused fails as ListRejected, its message naming its first
// fault.
Result<> check(const ListParseResult &list);

// Both: the list read and accepted.
Result<ListParseResult> load(const QString &path);

} // namespace ListFile
