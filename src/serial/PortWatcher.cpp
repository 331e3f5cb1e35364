#include "PortWatcher.h"

#include "PortAddress.h"
#include "SerialPort.h"

#include <QFileInfo>
#include <QScopedValueRollback>

PortWatcher::PortWatcher(SerialPort &port, QObject *parent) : QObject(parent), m_port(port)
{
    m_timer.setInterval(checkIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PortWatcher::check);
    connect(&m_port, &SerialPort::connectionLost, this, &PortWatcher::watch);
}

void PortWatcher::watch()
{
    // The port has closed itself, so its device is what the map gives now: the path or
    // address that was opened.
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
    // Opening a network link runs the event loop, where the next look may come due.
    if (!isWatching() || m_checking)
        return;
    const QScopedValueRollback checking(m_checking, true);
    if (m_port.isOpen()) {
        stop();
        return;
    }
    // A port number mapped elsewhere meanwhile is no longer this device.
    if (m_port.deviceName() != m_device)
        return;
    // Follows links, so a /dev/serial/by-id/ name counts only once its device is there. A
    // server on the network can only be asked: each look tries to connect.
    if (!PortAddress::looksLikeAddress(m_device) && !QFileInfo::exists(m_device))
        return;
    if (const Result<> opened = m_port.open(); !opened) {
        emit reopenFailed(opened.failure().message());
        return;
    }
    stop();
    emit reopened();
}
