#include "PortMap.h"

#include "base/AppSettings.h"

#include <QStringList>
#include <algorithm>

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

QList<std::pair<int, QString>> mappedPorts()
{
    QList<std::pair<int, QString>> ports;
#ifndef Q_OS_WIN
    const auto settings = AppSettings::open();
    settings->beginGroup(QStringLiteral("Ports"));
    const QStringList keys = settings->childKeys();
    for (const QString &key : keys) {
        if (!key.startsWith(QLatin1String("COM")))
            continue;
        bool ok = false;
        const int number = key.mid(3).toInt(&ok);
        const QString device = settings->value(key).toString().trimmed();
        if (ok && settingsKey(number) == key && !device.isEmpty())
            ports += {number, device};
    }
    std::sort(ports.begin(), ports.end());
#endif
    return ports;
}

Result<> map(int portNumber, const QString &device)
{
    const auto settings = AppSettings::open();
    settings->setValue(QStringLiteral("Ports/") + settingsKey(portNumber), device);
    return AppSettings::write(*settings);
}

Result<> unmap(int portNumber)
{
    const auto settings = AppSettings::open();
    settings->remove(QStringLiteral("Ports/") + settingsKey(portNumber));
    return AppSettings::write(*settings);
}

Result<> readable()
{
#ifdef Q_OS_WIN
    return {};
#else
    return AppSettings::readable();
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
