#pragma once

#include "base/Result.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <optional>

// The folder the uploads are kept in, held open while it is used: every name is looked
// up in the folder itself, never through its path again, so that nothing renamed or
// linked in meanwhile can send a copy elsewhere or read one from elsewhere. The program
// makes the folder, and those above it that are missing, readable by their owner only
// (0700) whatever the umask; it takes only a folder of its user's own that is not a
// link, since a shared folder would show every list to others. Failures carry the
// reason alone, for the caller's own sentence.
class KeptFolder
{
public:
    // The folder to keep copies in: made first when missing, its mode set to 0700.
    static Result<KeptFolder> make(const QString &path);
    // The folder to read, if it is there.
    static Result<std::optional<KeptFolder>> open(const QString &path);

    KeptFolder(KeptFolder &&other) noexcept;
    KeptFolder &operator=(KeptFolder &&other) noexcept;
    KeptFolder(const KeptFolder &) = delete;
    KeptFolder &operator=(const KeptFolder &) = delete;
    ~KeptFolder();

    // The names of the regular files in the folder, in no order; links, pipes, devices
    // and folders are left out.
    Result<QStringList> regularFiles() const;

    // A new file with the pieces in it, under the first free name from the number
    // first(the folder's regular files) on: names(n) gives the names the nth of a series
    // would take, the new file's first; n counts from 1, and is free when none of them is
    // in the folder, as anything at all. The name is claimed atomically, among other
    // programs too, and never through a link; once this returns, the file and its name
    // have reached the disk. A file that failed is removed. Gives the name taken.
    Result<QString> create(const std::function<int(const QStringList &)> &first,
                           const std::function<QStringList(int)> &names,
                           std::initializer_list<QByteArrayView> pieces) const;

    // Reads the regular file of that name, without following a link or waiting for a
    // writer, and hands its bytes to take a piece at a time; a file larger than limit
    // is not read. Gives the file's size.
    Result<qint64> read(const QString &name, qint64 limit,
                        const std::function<void(QByteArrayView)> &take) const;

    // Removes the regular file of that name; anything else of that name stays.
    void remove(const QString &name) const;

    // While one lives, no other program changes the folder's kept copies.
    class Lock
    {
    public:
        explicit Lock(int folder);
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        ~Lock();

    private:
        const int m_folder;
    };
    Lock lock() const { return Lock(m_fd); }

private:
    explicit KeptFolder(int fd) : m_fd(fd) {}

    int m_fd = -1;
};
