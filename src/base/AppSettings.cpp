#include "AppSettings.h"

#include <QFile>

namespace AppSettings {

std::unique_ptr<QSettings> open()
{
    // The native format is an INI file named .conf on Linux, which is what users
    // edit to map port numbers to devices.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(applicationTitle),
                                       QString::fromLatin1(applicationTitle));
}

Result<> readable()
{
    const auto settings = open();
    QString reason;
    switch (settings->status()) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError: {
        QFile file(settings->fileName());
        reason = file.open(QIODevice::ReadOnly) ? QStringLiteral("it could not be opened")
                                                : file.errorString();
        break;
    }
    case QSettings::FormatError:
        reason = QStringLiteral("it is not a settings file the program can read");
        break;
    }
    return Failure(FailureKind::SettingsUnreadable,
                   QStringLiteral("The settings file \"%1\" could not be read: %2.")
                       .arg(settings->fileName(), reason));
}

Result<> write(QSettings &settings)
{
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return {};
    return Failure(
        FailureKind::SettingsNotWritten,
        QStringLiteral("The settings file %1 could not be written.").arg(settings.fileName()));
}

} // namespace AppSettings
