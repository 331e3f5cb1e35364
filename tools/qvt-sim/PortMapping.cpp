#include "PortMapping.h"

#include "base/AppSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

namespace {

// Held while an entry is read and changed, so that two simulators starting or ending
// at the same moment each see what the other wrote. It is not the store's own lock,
// which the store takes itself in every sync.
class MapLock
{
public:
    MapLock() : m_lock(PortMapping::storePath() + QStringLiteral(".qvt-sim-lock"))
    {
        // The store's folder may not exist before its first entry.
        QDir().mkpath(QFileInfo(PortMapping::storePath()).absolutePath());
        m_lock.lock();
    }

private:
    QLockFile m_lock;
};

// A simulator's pty is gone once the simulator is: an entry naming one that no longer
// exists would point the port at nothing, or at another program's pty later on. Pty
// numbers are reused at once, so a pty made after the mapping began is another one.
bool isVanishedPty(const QVariant &device, const QDateTime &mappedAt)
{
    const QString path = device.toString();
    if (!path.startsWith(QLatin1String("/dev/pts/")))
        return false;
    const QFileInfo pty(path);
    return !pty.exists() || pty.metadataChangeTime() > mappedAt;
}

} // namespace

PortMapping::PortMapping(int portNumber, const QString &device)
    : m_portNumber(portNumber), m_device(device)
{
    const MapLock lock;
    const auto store = AppSettings::open();
    const QString key = settingsKey(portNumber);
    m_previous = store->value(key);
    m_mappedAt = QDateTime::currentDateTime();
    store->setValue(key, device);
    store->sync();
    m_written = store->status() == QSettings::NoError;
}

PortMapping::~PortMapping()
{
    if (!m_written)
        return;
    const MapLock lock;
    const auto store = AppSettings::open();
    const QString key = settingsKey(m_portNumber);
    if (store->value(key).toString() != m_device)
        return;
    if (m_previous.isValid() && !isVanishedPty(m_previous, m_mappedAt))
        store->setValue(key, m_previous);
    else
        store->remove(key);
    store->sync();
}

QString PortMapping::storePath()
{
    return AppSettings::open()->fileName();
}

QString PortMapping::settingsKey(int portNumber)
{
    return QStringLiteral("Ports/COM%1").arg(portNumber);
}
