#include "PortWatcher.h"

#include "PortAddress.h"
#include "SerialPort.h"

#include <QFileInfo>
#include <utility>

PortWatcher::PortWatcher(SerialPort &port, QObject *parent) : QObject(parent), m_port(port)
{
    m_timer.setInterval(checkIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PortWatcher::check);
    connect(&m_port, &SerialPort::connectionLost, this, &PortWatcher::watch);
    connect(&m_port, &SerialPort::openFinished, this, &PortWatcher::onOpenFinished);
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
    if (std::exchange(m_reopening, false))
        m_port.close();
}

void PortWatcher::check()
{
    // A reopening someone cancelled by closing the port tells nothing.
    if (m_reopening && !m_port.isOpening())
        m_reopening = false;
    // A network line may take a few seconds to open, and the next look comes due
    // meanwhile; an opening someone else started is theirs.
    if (!isWatching() || m_reopening || m_port.isOpening())
        return;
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
    m_reopening = true;
    m_port.open();
}

void PortWatcher::onOpenFinished(const Result<> &outcome)
{
    if (!std::exchange(m_reopening, false))
        return;
    if (!outcome) {
        emit reopenFailed(outcome.failure());
        return;
    }
    stop();
    emit reopened();
}
