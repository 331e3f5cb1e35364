#pragma once

#include <QFile>
#include <QHash>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The port map's file as other programs meet it: its entries read from the file itself,
// and a change another program makes under the map's lock.
namespace PortMapFile {

// The entries of section "Ports", read afresh: a settings object of the test's own
// could answer from what it read before.
inline QHash<QString, QString> entries(const QString &storePath)
{
    const QTemporaryDir copyFolder;
    const QString copy = copyFolder.filePath(QStringLiteral("copy.conf"));
    QHash<QString, QString> ports;
    if (!QFile::copy(storePath, copy))
        return ports;
    QSettings read(copy, QSettings::IniFormat);
    read.beginGroup(QStringLiteral("Ports"));
    const QStringList keys = read.childKeys();
    for (const QString &key : keys)
        ports.insert(key, read.value(key).toString());
    return ports;
}

// The map's lock, held as every program that changes the map holds it.
class Lock
{
public:
    explicit Lock(const QString &storePath)
        : m_fd(::open(QFile::encodeName(storePath + QStringLiteral(".map-lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    ~Lock() { release(); }
    bool held() const { return m_held; }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_held = false;
    }

private:
    int m_fd = -1;
    bool m_held = false;
};

// Another program's change in the same moment as the last: the text from becomes to, of
// the same length, and the file keeps its time of change to the nanosecond, so that only
// its contents tell the change. The caller holds the lock.
inline bool changeInTheSameMoment(const QString &storePath, const QByteArray &from,
                                  const QByteArray &to)
{
    const QByteArray path = QFile::encodeName(storePath);
    struct stat before = {};
    QFile file(storePath);
    if (from.size() != to.size() || ::stat(path.constData(), &before) != 0 ||
        !file.open(QIODevice::ReadWrite))
        return false;
    QByteArray text = file.readAll();
    if (text.count(from) != 1)
        return false;
    text.replace(from, to);
    if (!file.seek(0) || file.write(text) != text.size())
        return false;
    file.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

} // namespace PortMapFile
