#include "PortMapping.h"

#include "serial/AppSettings.h"

#include <QSettings>

PortMapping::PortMapping(int portNumber, const QString &device)
    : m_portNumber(portNumber), m_device(device)
{
    const auto store = AppSettings::open();
    const QString key = settingsKey(portNumber);
    m_previous = store->value(key);
    store->setValue(key, device);
    store->sync();
    m_written = store->status() == QSettings::NoError;
}

PortMapping::~PortMapping()
{
    if (!m_written)
        return;
    const auto store = AppSettings::open();
    const QString key = settingsKey(m_portNumber);
    if (store->value(key).toString() != m_device)
        return;
    if (m_previous.isValid())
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
