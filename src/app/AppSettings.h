#pragma once

#include <QSettings>
#include <memory>

// The per-user settings store: organisation and application are both the
// application title, so on Linux it lives in
// $XDG_CONFIG_HOME/QVTDownloadList/QVTDownloadList.conf.
namespace AppSettings {

inline constexpr auto applicationTitle = "QVTDownloadList";

std::unique_ptr<QSettings> open();

} // namespace AppSettings
