#include "AppSettings.h"

namespace AppSettings {

std::unique_ptr<QSettings> open()
{
    // The native format is an INI file named .conf on Linux, which is what users
    // edit to map port numbers to devices.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(applicationTitle),
                                       QString::fromLatin1(applicationTitle));
}

} // namespace AppSettings
