#include "PortMap.h"

#include "base/AppSettings.h"
#include "base/FolderSync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <algorithm>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PortMap {

namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

// Held while the map is read, changed and written, by every program that changes it.
// A lock file of its own beside the store: the store's own lock is held only while it
// writes, after it has chosen, by size and time alone, whether to read the file again.
class MapLock
{
public:
    explicit MapLock(const QString &storePath)
    {
        const QString path = storePath + QStringLiteral(".map-lock");
        // The store's folder may not exist before its first entry.
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        // Held only while one entry changes: a moment.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    MapLock(const MapLock &) = delete;
    MapLock &operator=(const MapLock &) = delete;
    ~MapLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The file's time of change, to the nanosecond; none when it is not there.
std::optional<timespec> changedAt(const QByteArray &path)
{
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0)
        return std::nullopt;
    return status.st_mtim;
}

// A settings object knows a file it read before by its size and time of change to the
// millisecond, and takes a file of the same size changed in the same millisecond for
// unchanged. Every change of the map moves the time on by a millisecond at least, so
// that every program reading the store sees it.
void markChanged(const QByteArray &path, const std::optional<timespec> &before)
{
    const std::optional<timespec> now = changedAt(path);
    if (!before || !now)
        return;
    const auto milliseconds = [](const timespec &t) {
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    const qint64 at = milliseconds(*now);
    if (at > milliseconds(*before))
        return;
    const qint64 later = milliseconds(*before) + 1;
    const timespec times[2] = {{0, UTIME_OMIT},
                               {time_t(later / 1000), long(later % 1000) * 1000000}};
    ::utimensat(AT_FDCWD, path.constData(), times, 0);
}

#endif

} // namespace

QString settingsKey(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

std::optional<QString> mappedDevice([[maybe_unused]] int portNumber)
{
#ifdef Q_OS_WIN
    return std::nullopt;
#else
    const auto settings = AppSettings::open();
    settings->beginGroup(QStringLiteral("Ports"));
    const QString device = settings->value(settingsKey(portNumber)).toString().trimmed();
    if (device.isEmpty())
        return std::nullopt;
    return device;
#endif
}

QList<std::pair<int, QString>> mappedPorts()
{
    QList<std::pair<int, QString>> ports;
#ifndef Q_OS_WIN
    const auto settings = AppSettings::open();
    settings->beginGroup(QStringLiteral("Ports"));
    const QStringList keys = settings->childKeys();
    for (const QString &key : keys) {
        if (!key.startsWith(QLatin1String("COM")))
            continue;
        bool ok = false;
        const int number = key.mid(3).toInt(&ok);
        const QString device = settings->value(key).toString().trimmed();
        if (ok && settingsKey(number) == key && !device.isEmpty())
            ports += {number, device};
    }
    std::sort(ports.begin(), ports.end());
#endif
    return ports;
}

Result<> map(int portNumber, const QString &device)
{
    return change([&](QSettings &settings) {
        settings.setValue(QStringLiteral("Ports/") + settingsKey(portNumber), device);
    });
}

Result<> unmap(int portNumber)
{
    return change([&](QSettings &settings) {
        settings.remove(QStringLiteral("Ports/") + settingsKey(portNumber));
    });
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

Result<> change(const std::function<void(QSettings &)> &edit)
{
    const QString path = AppSettings::filePath();
    const MapLock lock(path);
    if (!lock.held())
        return AppSettings::notWritten(path);
    const QFileInfo store(path);
    if (store.exists() && !store.isFile())
        return AppSettings::notWritten(path);
    // A store that is a link is written where it points, as the store itself writes it.
    const QString target = store.exists() ? store.canonicalFilePath() : path;
    // The store is read from a copy under a name never used before: a settings object
    // of this program that read the file earlier could otherwise answer from that.
    QTemporaryFile copy(target + QStringLiteral(".XXXXXX"));
    if (!copy.open())
        return AppSettings::notWritten(path);
    if (store.exists()) {
        QFile current(target);
        if (!current.open(QIODevice::ReadOnly) || copy.write(current.readAll()) != current.size() ||
            !copy.setPermissions(current.permissions()))
            return AppSettings::notWritten(path);
    }
    copy.close();
    {
        QSettings settings(copy.fileName(), QSettings::IniFormat);
        edit(settings);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return AppSettings::notWritten(path);
    }
    const QByteArray native = QFile::encodeName(target);
    const std::optional<timespec> before = changedAt(native);
    if (std::rename(QFile::encodeName(copy.fileName()).constData(), native.constData()) != 0)
        return AppSettings::notWritten(path);
    copy.setAutoRemove(false);
    markChanged(native, before);
    if (!syncFolderOf(path))
        return AppSettings::notWritten(path);
    return {};
}

#else

// Elsewhere the store is no file of the program's own.
Result<> change(const std::function<void(QSettings &)> &edit)
{
    const auto settings = AppSettings::open();
    edit(*settings);
    return AppSettings::write(*settings);
}

#endif

Result<> readable()
{
#ifdef Q_OS_WIN
    return {};
#else
    return AppSettings::readable();
#endif
}

QString deviceFor(int portNumber)
{
#ifdef Q_OS_WIN
    return settingsKey(portNumber);
#else
    return mappedDevice(portNumber).value_or(QStringLiteral("/dev/ttyS%1").arg(portNumber - 1));
#endif
}

} // namespace PortMap
