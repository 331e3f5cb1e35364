#include "EndpointLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file left by another user in the shared lock folder is opened as it is: a lock needs
// no write access, and creating over it is refused there.
int openLockFile(const QByteArray &path)
{
    for (;;) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int made =
            ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (made >= 0 || errno != EEXIST)
            return made;
        // Made by another program between the two: open that one.
    }
}

} // namespace

EndpointLock::Outcome EndpointLock::take(const QStringList &paths)
{
    release();
    m_failedPath.clear();
    for (const QString &path : paths) {
        if (const Outcome outcome = takeOne(path); outcome != Outcome::Taken) {
            release();
            return outcome;
        }
    }
    return Outcome::Taken;
}

EndpointLock::Outcome EndpointLock::takeOne(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    for (;;) {
        const int fd = openLockFile(name);
        if (fd < 0) {
            m_failedPath = path;
            return Outcome::Refused;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            ::close(fd);
            if (held)
                return Outcome::Held;
            m_failedPath = path;
            return Outcome::Refused;
        }
        // The holder before may have removed the file as it let go: a lock on a file no
        // longer under its name holds nothing, so take the one that is there now.
        struct stat locked = {};
        struct stat named = {};
        if (::fstat(fd, &locked) == 0 && ::lstat(name.constData(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            m_held.push_back({fd, path});
            return Outcome::Taken;
        }
        ::close(fd);
    }
}

void EndpointLock::release()
{
    // Removed while still locked, so that nobody takes the file's lock on the way out;
    // a file of another user's stays, and holds nothing once closed.
    for (const Held &held : m_held) {
        ::unlink(QFile::encodeName(held.path).constData());
        ::close(held.fd);
    }
    m_held.clear();
}
