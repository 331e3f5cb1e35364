#include "KeptFolder.h"

#include "base/SystemError.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

Failure failed(const QString &reason)
{
    return Failure(FailureKind::NotSaved, reason);
}

#ifdef Q_OS_UNIX

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
// How far a series of names is tried before the folder is taken as full of them.
constexpr int longestSeries = 100000;
constexpr qsizetype readPiece = qsizetype(64) * 1024;

Failure failedWithErrno()
{
    return failed(systemErrorText(errno));
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(QDir::cleanPath(path));
}

void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Makes the folder and every missing one above it, each readable by its owner only,
// whatever the umask let mkdir give.
bool makeMissing(const QByteArray &path)
{
    QList<QByteArray> missing;
    for (QByteArray at = path; !at.isEmpty();) {
        struct stat status = {};
        if (::lstat(at.constData(), &status) == 0)
            break;
        if (errno != ENOENT)
            return false;
        missing.prepend(at);
        at.truncate(at.lastIndexOf('/'));
    }
    for (const QByteArray &folder : std::as_const(missing)) {
        if (::mkdir(folder.constData(), folderMode) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // By its path: a umask that took the owner's own rights leaves nothing to open
        // it with.
        if (::chmod(folder.constData(), folderMode) != 0)
            return false;
    }
    return true;
}

// The folder's descriptor, when it is a folder of this user's own and not a link; -1
// with errno ENOENT when it is missing.
Result<int> openOwnFolder(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat status = {};
        if (::lstat(path.constData(), &status) == 0 && S_ISLNK(status.st_mode))
            return failed(QStringLiteral("it is a link, and uploads are kept only in a folder "
                                         "of the program's own"));
        if (error == ENOENT)
            return -1;
        errno = error;
        return failedWithErrno();
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        closeKeepingErrno(fd);
        return failedWithErrno();
    }
    if (status.st_uid != ::geteuid()) {
        ::close(fd);
        return failed(QStringLiteral("it belongs to another user, and uploads are kept only in "
                                     "a folder of the program's own"));
    }
    return fd;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Whether anything at all, a link or a dangling one included, has that name.
bool taken(int folder, const QString &name)
{
    struct stat status = {};
    return ::fstatat(folder, QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) ==
               0 ||
           errno != ENOENT;
}

#endif

} // namespace

#ifdef Q_OS_UNIX

Result<KeptFolder> KeptFolder::make(const QString &path)
{
    const QByteArray native = nativePath(path);
    if (!makeMissing(native))
        return failed(QStringLiteral("the folder could not be created"));
    const Result<int> fd = openOwnFolder(native);
    if (!fd)
        return fd.failure();
    if (*fd < 0)
        return failed(QStringLiteral("the folder could not be created"));
    KeptFolder folder(*fd);
    struct stat status = {};
    if (::fstat(*fd, &status) != 0 ||
        ((status.st_mode & 07777) != folderMode && ::fchmod(*fd, folderMode) != 0))
        return failed(QStringLiteral("the folder's permissions could not be set: %1")
                          .arg(systemErrorText(errno)));
    return folder;
}

Result<std::optional<KeptFolder>> KeptFolder::open(const QString &path)
{
    const Result<int> fd = openOwnFolder(nativePath(path));
    if (!fd)
        return fd.failure();
    if (*fd < 0)
        return std::optional<KeptFolder>();
    return std::optional<KeptFolder>(KeptFolder(*fd));
}

KeptFolder::KeptFolder(KeptFolder &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

KeptFolder &KeptFolder::operator=(KeptFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

KeptFolder::~KeptFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<QStringList> KeptFolder::regularFiles() const
{
    // A descriptor of its own, read from the start: the folder's stays as it is.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failedWithErrno();
    DIR *const dir = ::fdopendir(fd);
    if (!dir) {
        closeKeepingErrno(fd);
        return failedWithErrno();
    }
    QStringList names;
    int error = 0;
    for (;;) {
        errno = 0;
        // readdir() shares nothing between streams, and this one is this call's own.
        // NOLINTNEXTLINE(concurrency-mt-unsafe)
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        struct stat status = {};
        const bool regular = ::fstatat(m_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(status.st_mode);
        if (!regular)
            continue;
        // A name that is not text cannot be one of the program's.
        const QByteArray native(entry->d_name);
        const QString name = QFile::decodeName(native);
        if (QFile::encodeName(name) == native)
            names += name;
    }
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        return failedWithErrno();
    }
    return names;
}

Result<QString> KeptFolder::create(const std::function<int(const QStringList &)> &first,
                                   const std::function<QStringList(int)> &names,
                                   std::initializer_list<QByteArrayView> pieces) const
{
    int fd = -1;
    QString name;
    {
        const Lock locked = lock();
        const Result<QStringList> files = regularFiles();
        if (!files)
            return files.failure();
        for (int n = std::max(1, first(*files)); fd < 0; ++n) {
            if (n > longestSeries)
                return failed(QStringLiteral("no name of its series is free"));
            const QStringList series = names(n);
            if (std::any_of(series.begin(), series.end(),
                            [this](const QString &each) { return taken(m_fd, each); }))
                continue;
            // Created here and now, never through a link, never over anything.
            name = series.constFirst();
            fd = ::openat(m_fd, QFile::encodeName(name).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
            if (fd < 0 && errno != EEXIST)
                return failedWithErrno();
        }
    }
    // The umask may have taken more than it should from the file's mode.
    bool written = ::fchmod(fd, fileMode) == 0;
    for (auto piece = pieces.begin(); written && piece != pieces.end(); ++piece)
        written = writeAll(fd, *piece);
    written = written && ::fdatasync(fd) == 0;
    if (!written)
        closeKeepingErrno(fd);
    else
        written = ::close(fd) == 0;
    // The name is on the disk once its folder is.
    written = written && ::fsync(m_fd) == 0;
    if (!written) {
        const Failure failure = failedWithErrno();
        remove(name);
        return failure;
    }
    return name;
}

Result<qint64> KeptFolder::read(const QString &name, qint64 limit,
                                const std::function<void(QByteArrayView)> &take) const
{
    // Not blocking: a pipe put there in the place of a file must not hold the reader.
    const int fd = ::openat(m_fd, QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failedWithErrno();
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        closeKeepingErrno(fd);
        return failedWithErrno();
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return failed(QStringLiteral("it is not a regular file"));
    }
    if (status.st_size > limit) {
        ::close(fd);
        return qint64(status.st_size);
    }
    QByteArray piece(readPiece, Qt::Uninitialized);
    for (qint64 total = 0; total <= limit;) {
        const ssize_t n = ::read(fd, piece.data(), size_t(piece.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            closeKeepingErrno(fd);
            return failedWithErrno();
        }
        if (n == 0)
            break;
        take(QByteArrayView(piece).first(n));
        total += n;
    }
    ::close(fd);
    return qint64(status.st_size);
}

void KeptFolder::remove(const QString &name) const
{
    struct stat status = {};
    const QByteArray native = QFile::encodeName(name);
    if (::fstatat(m_fd, native.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode))
        ::unlinkat(m_fd, native.constData(), 0);
}

KeptFolder::Lock::Lock(int folder) : m_folder(folder)
{
    // Held only while a name is chosen or old copies go: a moment.
    while (::flock(m_folder, LOCK_EX) != 0 && errno == EINTR) {
    }
}

KeptFolder::Lock::~Lock()
{
    ::flock(m_folder, LOCK_UN);
}

#else

// Elsewhere no folder is held by its descriptor, and no copy is kept.
Result<KeptFolder> KeptFolder::make(const QString &)
{
    return failed(QStringLiteral("this system keeps no copies"));
}

Result<std::optional<KeptFolder>> KeptFolder::open(const QString &)
{
    return std::optional<KeptFolder>();
}

KeptFolder::KeptFolder(KeptFolder &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

KeptFolder &KeptFolder::operator=(KeptFolder &&other) noexcept
{
    m_fd = std::exchange(other.m_fd, -1);
    return *this;
}

KeptFolder::~KeptFolder() = default;

Result<QStringList> KeptFolder::regularFiles() const
{
    return QStringList();
}

Result<QString> KeptFolder::create(const std::function<int(const QStringList &)> &,
                                   const std::function<QStringList(int)> &,
                                   std::initializer_list<QByteArrayView>) const
{
    return failed(QStringLiteral("this system keeps no copies"));
}

Result<qint64> KeptFolder::read(const QString &, qint64,
                                const std::function<void(QByteArrayView)> &) const
{
    return failed(QStringLiteral("this system keeps no copies"));
}

void KeptFolder::remove(const QString &) const {}

KeptFolder::Lock::Lock(int folder) : m_folder(folder) {}

KeptFolder::Lock::~Lock() = default;

#endif
