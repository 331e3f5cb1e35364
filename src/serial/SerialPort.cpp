#include "SerialPort.h"

#include "DeviceLink.h"
#include "NetworkLink.h"

#include "PortAddress.h"
#include "PortMap.h"
#include "base/QuitSignals.h"

#include <utility>

namespace {

int handshakingCode(Handshaking handshaking)
{
    return static_cast<int>(handshaking);
}

Failure refused(const QString &message)
{
    return Failure(FailureKind::Refused, message);
}

Failure unavailable(const QString &message)
{
    return Failure(FailureKind::PortUnavailable, message);
}

} // namespace

SerialPort::SerialPort(QObject *parent)
    : TerminalLink(parent), m_device(new DeviceLink(this)), m_network(new NetworkLink(this)),
      m_link(m_device)
{
    for (PortLink *link : {static_cast<PortLink *>(m_device), static_cast<PortLink *>(m_network)}) {
        connect(link, &PortLink::readyRead, this, &SerialPort::readIncoming);
        connect(link, &PortLink::lost, this, &SerialPort::reportLoss);
        connect(link, &PortLink::lineError, this, &SerialPort::tellLineError);
        connect(link, &PortLink::opened, this, &SerialPort::onLinkOpened);
        connect(link, &PortLink::deviceReleased, this, &SerialPort::deviceReleased);
    }
    m_lossTurn.setSingleShot(true);
    m_lossTurn.setInterval(0);
    connect(&m_lossTurn, &QTimer::timeout, this, &SerialPort::closeLostPort);
    m_heldTurn.setSingleShot(true);
    m_heldTurn.setInterval(0);
    connect(&m_heldTurn, &QTimer::timeout, this, [this] {
        if (isOpen() && m_link->bytesWaiting() > 0)
            readIncoming();
    });
    m_refusalTurn.setSingleShot(true);
    m_refusalTurn.setInterval(0);
    connect(&m_refusalTurn, &QTimer::timeout, this, [this] {
        // One at a time, so that a slot that closes the port cancels the rest.
        while (!m_refusals.isEmpty())
            emit openFinished(m_refusals.takeFirst());
    });
}

SerialPort::~SerialPort()
{
    close();
}

Result<> SerialPort::setPortNumber(int number)
{
    if (isOpen() || isOpening()) {
        return refused(
            tr("Port %1 is open: close it before choosing port %2.").arg(m_portNumber).arg(number));
    }
    if (const Result<int> served = portNumberInRange(number); !served)
        return served.failure();
    m_portNumber = number;
    m_address.clear();
    return {};
}

Result<> SerialPort::setPortAddress(const QString &address)
{
    if (isOpen() || isOpening()) {
        return refused(tr("Port %1 is open: close it before choosing %2.")
                           .arg(deviceName(), shownInput(address)));
    }
    if (address.isEmpty()) {
        m_address.clear();
        return {};
    }
    const auto parsed = PortAddress::parse(address);
    if (!parsed)
        return parsed.failure();
    m_address = parsed->text();
    return {};
}

QString SerialPort::settings() const
{
    return m_settings.text();
}

Result<> SerialPort::setSettings(const QString &text)
{
    const auto parsed = parseSerialSettings(text);
    if (!parsed)
        return parsed.failure();
    const SerialSettings &settings = *parsed;
    if (isOpen()) {
        if (const Result<> applied = m_link->apply(settings, m_handshaking); !applied) {
            // Back to what was in force; a line that refuses that too has nothing better.
            (void)m_link->apply(m_settings, m_handshaking);
            return refused(tr("The device of %1 does not accept %2. The settings %3 stay in "
                              "force.")
                               .arg(label(), applied.failure().message(), m_settings.text()));
        }
    }
    m_settings = settings;
    return {};
}

bool SerialPort::isOpen() const
{
    return m_link->isOpen();
}

PortLink &SerialPort::linkFor(const QString &name)
{
    if (PortAddress::looksLikeAddress(name))
        return *m_network;
    return *m_device;
}

bool SerialPort::isOpening() const
{
    return m_linkOpening || !m_refusals.isEmpty();
}

bool SerialPort::isClosing() const
{
    return m_device->isClosing() || m_network->isClosing();
}

void SerialPort::open()
{
    if (isOpen()) {
        refuseOpen(tr("Port %1 (%2) is already open.").arg(m_portNumber).arg(deviceName()));
        return;
    }
    // A click or a timer may ask again while a network line takes its time.
    if (m_linkOpening) {
        refuseOpen(tr("Cannot open %1: it is being opened already.").arg(label()));
        return;
    }

    if (m_address.isEmpty()) {
        if (const auto readable = PortMap::readable(); !readable) {
            m_refusals.append(readable.failure());
            m_refusalTurn.start();
            return;
        }
    }
    // Bytes a closed port still had queued do not hold up the new opening: its device
    // is let go now.
    m_device->dropQueueAndRelease();
    m_network->dropQueueAndRelease();
    const QString device = deviceName();
    // Chosen before it opens, so that a close() meanwhile reaches it.
    m_link = &linkFor(device);
    m_lossPending = false;
    m_linkOpening = true;
    m_openDevice = device;
    m_link->open({m_portNumber, device, portLabel(device)}, m_settings, m_handshaking);
}

void SerialPort::refuseOpen(const QString &message)
{
    m_refusals.append(unavailable(message));
    m_refusalTurn.start();
}

void SerialPort::onLinkOpened(const Result<> &outcome)
{
    if (!std::exchange(m_linkOpening, false))
        return;
    emit openFinished(outcome);
    // What the line brought while it opened (a server's line speaks before the options
    // settle) is told as anything received later is, on a later turn: whoever opened
    // the port gets to act on the opening first, as a list that waits for the line to
    // settle does, so that a byte from before it never counts as a reply to it.
    if (isOpen() && m_link->bytesWaiting() > 0)
        m_heldTurn.start();
}

Result<> SerialPort::setHandshaking(Handshaking mode)
{
    const int code = handshakingCode(mode);
    if (code < handshakingCode(Handshaking::None) ||
        code > handshakingCode(Handshaking::RtsCtsXOnXOff)) {
        return refused(tr("The flow control code %1 is not valid: use 0 (none), 1 (XON/XOFF), "
                          "2 (RTS/CTS) or 3 (RTS/CTS and XON/XOFF).")
                           .arg(code));
    }
    if (mode == Handshaking::RtsCtsXOnXOff && !DeviceLink::hasCombinedFlowControl()) {
        return refused(tr("Flow control 3 (RTS/CTS and XON/XOFF together) is not supported on "
                          "this system: use 0 (none), 1 (XON/XOFF) or 2 (RTS/CTS)."));
    }
    if (isOpen()) {
        if (const Result<> applied = m_link->apply(m_settings, mode); !applied) {
            // Back to what was in force; a line that refuses that too has nothing better.
            (void)m_link->apply(m_settings, m_handshaking);
            return refused(
                tr("The device of %1 does not accept %2. Flow control %3 stays in force.")
                    .arg(label(), applied.failure().message(),
                         QString::number(handshakingCode(m_handshaking))));
        }
    }
    m_handshaking = mode;
    return {};
}

Result<> SerialPort::write(const QByteArray &bytes)
{
    if (!isOpen())
        return refused(tr("Port %1 is not open: nothing was sent.").arg(m_portNumber));
    // The program is ending on a signal that its loop has not got round to yet: from the
    // signal on, no terminal gets another byte. One that comes during the write arrives
    // after it.
    const QuitSignals::Deferred deferred;
    if (QuitSignals::requested())
        return Failure(FailureKind::Abandoned, tr("The program is ending: nothing was sent."));
    // The terminal takes the bytes of one read as one record, so they go out in one
    // write now rather than whenever the event loop gets round to it. A write the
    // system refuses means the device is gone, and a download waiting for the reply
    // would wait for ever.
    if (Result<> written = m_link->write(bytes); !written) {
        reportLoss();
        return written;
    }
    emit bytesWritten(bytes);
    return {};
}

void SerialPort::discardReceived()
{
    if (isOpen())
        m_link->discardInput();
}

QString SerialPort::deviceName() const
{
    if (isOpen())
        return m_openDevice;
    return m_address.isEmpty() ? PortMap::deviceFor(m_portNumber) : m_address;
}

void SerialPort::readIncoming()
{
    const QByteArray incoming = m_link->readAll();
    if (incoming.isEmpty() || !isOpen())
        return;
    emit bytesRead(incoming);
    emit dataReceived(incoming);
}

void SerialPort::tellLineError(LineError error)
{
    if (isOpen())
        emit lineError(error);
}

void SerialPort::reportLoss()
{
    if (!isOpen() || m_lossPending)
        return;
    m_lossPending = true;
    m_lossTurn.start();
}

void SerialPort::closeLostPort()
{
    if (!std::exchange(m_lossPending, false) || !isOpen())
        return;
    const QString lostLabel = label();
    const QString reason = m_link->lossReason();
    close();
    emit connectionLost(unavailable(
        tr("The connection to %1 was lost: %2. The port has been closed.").arg(lostLabel, reason)));
}

void SerialPort::closeAtOnce()
{
    close();
    m_link->dropQueueAndRelease();
}

void SerialPort::close()
{
    m_linkOpening = false;
    m_refusals.clear();
    m_refusalTurn.stop();
    m_lossPending = false;
    m_lossTurn.stop();
    m_link->beginClose();
}

QString SerialPort::label() const
{
    return portLabel(deviceName());
}

QString SerialPort::portLabel(const QString &device) const
{
    if (!m_address.isEmpty())
        return tr("port %1").arg(device);
    return tr("port %1 (%2)").arg(m_portNumber).arg(device);
}
