#include "PortMap.h"

#include "AppSettings.h"

namespace PortMap {

QString settingsKey(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

std::optional<QString> mappedDevice([[maybe_unused]] int portNumber)
{
#ifdef Q_OS_WIN
    return std::nullopt;
#else
    const auto settings = AppSettings::open();
    settings->beginGroup(QStringLiteral("Ports"));
    const QString device = settings->value(settingsKey(portNumber)).toString().trimmed();
    if (device.isEmpty())
        return std::nullopt;
    return device;
#endif
}

QString deviceFor(int portNumber)
{
#ifdef Q_OS_WIN
    return settingsKey(portNumber);
#else
    return mappedDevice(portNumber).value_or(QStringLiteral("/dev/ttyS%1").arg(portNumber - 1));
#endif
}

} // namespace PortMap
