#pragma once

#include <QSettings>
#include <memory>

// The per-user settings store: organisation and application are both the
// application title. On Linux it is the file
// $XDG_CONFIG_HOME/QVTDownloadList/QVTDownloadList.conf (~/.config/... by default),
// on Windows the registry key HKEY_CURRENT_USER\Software\QVTDownloadList\QVTDownloadList.
namespace AppSettings {

inline constexpr auto applicationTitle = "QVTDownloadList";

std::unique_ptr<QSettings> open();

} // namespace AppSettings
