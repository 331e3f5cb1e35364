/*
 * Opens the per-user settings store in INI format, named by the application title.
 */
#include "AppSettings.h"

namespace AppSettings {

std::unique_ptr<QSettings> open()
{
    // Each call builds a new store that the caller alone owns.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       applicationTitle, applicationTitle);
}

} // namespace AppSettings
