#pragma once

#include "Result.h"

#include <QSettings>
#include <memory>

// The per-user settings store: organisation and application are both the
// application title. On Linux it is the file
// $XDG_CONFIG_HOME/QVTDownloadList/QVTDownloadList.conf (~/.config/... by default),
// on Windows the registry key HKEY_CURRENT_USER\Software\QVTDownloadList\QVTDownloadList.
namespace AppSettings {

inline constexpr auto applicationTitle = "QVTDownloadList";

// The store. When its file is there and is no regular file (a pipe, a device), the
// store reads nothing and fails to write, and never opens it.
std::unique_ptr<QSettings> open();

// Where the store is: on Linux the file, opened by nothing here.
QString filePath();

// Fails with why a settings file that exists could not be read ("The settings file
// "PATH" could not be read: REASON.", also when it is no regular file); succeeds when
// it was read or does not exist yet. Taken as
// empty instead, such a file would send a list to the default device, and a write
// would replace what the user put in it.
Result<> readable();

// Puts what settings holds on disk, the folder that names the file included; fails
// with "The settings file PATH could not be written."
Result<> write(QSettings &settings);
// That failure, for a store at path that a caller writes its own way.
Failure notWritten(const QString &path);

} // namespace AppSettings
