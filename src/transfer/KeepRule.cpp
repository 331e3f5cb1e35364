/*
 * Caches the Keep setting, re-reading it only when stat of the settings file reports a different
 * size, nanosecond change time or inode; versionNow() snapshots these, and current() compares that
 * snapshot with the one the cached rule was read from.
 */
#include "KeepRule.h"

#include "KeptUploads.h"
#include "base/AppSettings.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

KeepRule::Version KeepRule::versionNow()
{
    Version version;
#ifdef Q_OS_UNIX
    struct stat status = {};
    // A missing or unreadable file gives the default Version, so it stays unchanged while the file
    // stays absent.
    if (::stat(QFile::encodeName(AppSettings::filePath()).constData(), &status) != 0)
        return version;
    version.exists = true;
    version.size = qint64(status.st_size);
    version.changedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    version.file = quint64(status.st_ino);
#endif
    return version;
}

Result<int> KeepRule::current()
{
#ifdef Q_OS_UNIX
    const Version now = versionNow();
    if (m_rule && m_readFrom == now)
        return *m_rule;
    m_readFrom = now;
#endif
    // Elsewhere the store is no file to tell versions of: it is read every time.
    m_rule = KeptUploads::keepCount();
    return *m_rule;
}
