#include "AppSettings.h"

#include "FolderSync.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace AppSettings {

namespace {

std::unique_ptr<QSettings> nativeStore()
{
    // The native format is an INI file named .conf on Linux, which is what users
    // edit to map port numbers to devices.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(applicationTitle),
                                       QString::fromLatin1(applicationTitle));
}

// QSettings reads its file as soon as it is made, and a pipe or a device put in its
// place would hold it for ever. A folder fails at once, and is told as Qt tells it.
bool takeable(const QString &path)
{
    const QFileInfo info(path);
    return !info.exists() || info.isFile() || info.isDir();
}

} // namespace

QString filePath()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/%1/%1.conf").arg(QLatin1String(applicationTitle));
#else
    return nativeStore()->fileName();
#endif
}

std::unique_ptr<QSettings> open()
{
    // A store of no file: it reads nothing, and fails to write.
    if (!takeable(filePath()))
        return std::make_unique<QSettings>(QString(), QSettings::IniFormat);
    return nativeStore();
}

Result<> readable()
{
    if (!takeable(filePath())) {
        return Failure(FailureKind::SettingsUnreadable,
                       QStringLiteral("The settings file \"%1\" could not be read: it is not a "
                                      "regular file.")
                           .arg(filePath()));
    }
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
    // The file is renamed into place; the change is on the disk once its folder is.
    if (settings.status() == QSettings::NoError && syncFolderOf(settings.fileName()))
        return {};
    return notWritten(settings.fileName());
}

Failure notWritten(const QString &path)
{
    return Failure(FailureKind::SettingsNotWritten,
                   QStringLiteral("The settings file %1 could not be written.").arg(path));
}

} // namespace AppSettings
