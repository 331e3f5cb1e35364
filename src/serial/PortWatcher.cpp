#include "PortWatcher.h"

#include "PortMap.h"
#include "SerialPort.h"

#include <QFileInfo>

PortWatcher::PortWatcher(SerialPort &port, QObject *parent) : QObject(parent), m_port(port)
{
    m_timer.setInterval(checkIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PortWatcher::check);
    connect(&m_port, &SerialPort::connectionLost, this, &PortWatcher::watch);
}

void PortWatcher::watch()
{
    // The port has closed itself, so its device is what the map gives now: the path
    // that was opened.
    m_device = m_port.deviceName();
    m_timer.start();
}

void PortWatcher::stop()
{
    m_timer.stop();
    m_device.clear();
}

void PortWatcher::check()
{
    if (!isWatching())
        return;
    if (m_port.isOpen()) {
        stop();
        return;
    }
    // Follows links, so a /dev/serial/by-id/ name counts only once its device is there.
    // A port number mapped elsewhere meanwhile is no longer this device.
    if (!QFileInfo::exists(m_device) || PortMap::deviceFor(m_port.portNumber()) != m_device)
        return;
    if (const Result<> opened = m_port.open(); !opened) {
        emit reopenFailed(opened.failure().message());
        return;
    }
    stop();
    emit reopened();
}
