#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Holds the lock files of an address's endpoints, so that a second program, of this user
// or another, cannot reach the same server's line under the same or another spelling.
// A lock is flock() on its file: it ends with the descriptor, so the file that a killed
// program leaves behind holds nothing, whoever made it.
class EndpointLock
{
public:
    enum class Outcome
    {
        Taken,
        Held,    // another program holds one of them
        Refused, // a file could not be made or opened
    };

    EndpointLock() = default;
    ~EndpointLock() { release(); }
    EndpointLock(const EndpointLock &) = delete;
    EndpointLock &operator=(const EndpointLock &) = delete;

    // Takes every file or none. On Refused, failedPath() names the file.
    Outcome take(const QStringList &paths);
    void release();
    QString failedPath() const { return m_failedPath; }

private:
    struct Held
    {
        int fd = -1;
        QString path;
    };

    Outcome takeOne(const QString &path);

    std::vector<Held> m_held;
    QString m_failedPath;
};
