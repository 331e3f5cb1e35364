/*
 * Syncs the folder that holds a file on Unix, so that a rename into it lasts through a power cut.
 * Open and fsync failures become NotSaved failures carrying the system's words, and on other
 * systems the call succeeds at once.
 */
#include "FolderSync.h"

#include "SystemError.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

Result<> syncFolderOf(const QString &path)
{
#ifdef Q_OS_UNIX
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    // A file that does not exist yet has no canonical path, so the path as given names the folder.
    const QString folder = QFileInfo(canonical.isEmpty() ? path : canonical).absolutePath();
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Failure(FailureKind::NotSaved, systemErrorText(errno));
    const bool synced = ::fsync(fd) == 0;
    // Taken before close(), which may set errno anew and hide the reason fsync failed.
    const int error = errno;
    ::close(fd);
    if (!synced)
        return Failure(FailureKind::NotSaved, systemErrorText(error));
#else
    // Elsewhere the file system keeps a rename in order with the file's own flush.
    Q_UNUSED(path);
#endif
    return {};
}
