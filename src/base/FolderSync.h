#pragma once

#include "Result.h"

#include <QString>

// A file renamed into place is on the disk only once the folder that holds its name is:
// after a power cut before that, the folder may still name the old file. Syncs the
// folder that holds the file at path (a link's target's folder, where the link was
// written through); a failure's message is the system's reason.
Result<> syncFolderOf(const QString &path);
