#pragma once

#include "ListParser.h"

#include <QString>

namespace ListFile {

// A list file read and checked, as Download List and the command line take it.
struct Loaded
{
    ListParseResult list; // empty when the file could not be read
    bool unreadable = false;
    // Why the list is not taken; empty when it is. A file that cannot be read (missing,
    // a folder or device, no permission, a read error, larger than 1 MB) is "The list
    // file "PATH" could not be read: REASON."; a rejected list names its first fault.
    QString message;
};

Loaded load(const QString &path);

} // namespace ListFile
