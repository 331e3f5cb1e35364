#include "PortMapping.h"

#include "base/AppSettings.h"
#include "serial/PortMap.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>

namespace {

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
    const QString key = settingsKey(portNumber);
    m_written = PortMap::change([this, &key, &device](QSettings &store) {
                    m_previous = store.value(key);
                    m_mappedAt = QDateTime::currentDateTime();
                    store.setValue(key, device);
                }).ok();
}

PortMapping::~PortMapping()
{
    if (!m_written)
        return;
    const QString key = settingsKey(m_portNumber);
    // Nothing is left to tell a failure to: the simulator is ending.
    [[maybe_unused]] const Result<> restored = PortMap::change([this, &key](QSettings &store) {
        if (store.value(key).toString() != m_device)
            return;
        if (m_previous.isValid() && !isVanishedPty(m_previous, m_mappedAt))
            store.setValue(key, m_previous);
        else
            store.remove(key);
    });
}

QString PortMapping::storePath()
{
    return AppSettings::open()->fileName();
}

QString PortMapping::settingsKey(int portNumber)
{
    return QStringLiteral("Ports/COM%1").arg(portNumber);
}
