#include "ListSaver.h"

#include "WholeWrite.h"
#include "base/FolderSync.h"
#include "base/SystemError.h"

#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace ListSaver {

namespace {

// The file's bytes on the disk, before its name takes the place of the old one. QSaveFile
// ignores a failed sync and commits all the same; a list the disk refused must not
// replace the one it already holds.
Result<> syncData(QSaveFile &file)
{
#ifdef Q_OS_UNIX
    if (::fdatasync(file.handle()) != 0)
        return Failure(FailureKind::NotSaved, systemErrorText(errno));
#else
    Q_UNUSED(file);
#endif
    return {};
}

Failure notSaved(const QString &path, const QString &reason)
{
    return Failure(FailureKind::NotSaved,
                   QStringLiteral("The list was not saved to \"%1\": %2.").arg(path, reason));
}

} // namespace

Result<> checkTarget(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return notSaved(path, QStringLiteral("it is a folder, not a file"));
    // Replacing a device or a pipe with a regular file would break it for everything
    // else that uses it.
    if (info.exists() && !info.isFile())
        return notSaved(path, QStringLiteral("it is not a regular file"));
    return {};
}

Result<> save(const QString &path, const QByteArray &text)
{
    if (Result<> suitable = checkTarget(path); !suitable)
        return suitable;
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return notSaved(path, QStringLiteral("the file is read-only"));

    if (const Result<> written = writeAtomically(path, {text, fileEnding}); !written)
        return notSaved(path, written.failure().message());
    return {};
}

Result<> writeAtomically(const QString &path, std::initializer_list<QByteArrayView> pieces,
                         std::optional<QFileDevice::Permissions> permissions)
{
    const auto failed = [](const QString &reason) {
        return Failure(FailureKind::NotSaved, reason);
    };
    QSaveFile file(path);
    // Unbuffered, so that a write the disk refuses fails here and not unnoticed in a
    // flush inside the commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(file.errorString());
    if (permissions)
        file.setPermissions(*permissions);
    for (const QByteArrayView piece : pieces) {
        if (Result<> written = writeWhole(file, piece, FailureKind::NotSaved); !written) {
            file.cancelWriting();
            return written;
        }
    }
    if (const Result<> synced = syncData(file); !synced) {
        file.cancelWriting();
        return failed(synced.failure().message());
    }
    if (!file.commit())
        return failed(file.errorString());
    // In place, but not yet for certain: a power cut now could leave the old name.
    if (const Result<> synced = syncFolderOf(path); !synced)
        return failed(synced.failure().message());
    return {};
}

} // namespace ListSaver
