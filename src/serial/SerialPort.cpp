#include "SerialPort.h"

#include "PortMap.h"
#include "SerialDevices.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

QSerialPort::Parity parityFor(char letter)
{
    switch (letter) {
    case 'e':
        return QSerialPort::EvenParity;
    case 'o':
        return QSerialPort::OddParity;
    case 'm':
        return QSerialPort::MarkParity;
    case 's':
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits stopBitsFor(SerialSettings::StopBits stopBits)
{
    switch (stopBits) {
    case SerialSettings::StopBits::OneAndHalf:
        return QSerialPort::OneAndHalfStop;
    case SerialSettings::StopBits::Two:
        return QSerialPort::TwoStop;
    case SerialSettings::StopBits::One:
        break;
    }
    return QSerialPort::OneStop;
}

QSerialPort::FlowControl flowControlFor(Handshaking handshaking)
{
    switch (handshaking) {
    case Handshaking::XOnXOff:
        return QSerialPort::SoftwareControl;
    case Handshaking::RtsCts:
    case Handshaking::RtsCtsXOnXOff:
        return QSerialPort::HardwareControl;
    case Handshaking::None:
        break;
    }
    return QSerialPort::NoFlowControl;
}

int handshakingCode(Handshaking handshaking)
{
    return static_cast<int>(handshaking);
}

// Qt knows no "both"; where termios has RTS/CTS the XON/XOFF flags go on top.
#if defined(Q_OS_UNIX) && defined(CRTSCTS)
constexpr bool hasCombinedFlowControl = true;

bool addSoftwareFlowControl(int descriptor)
{
    termios settings{};
    if (::tcgetattr(descriptor, &settings) != 0)
        return false;
    settings.c_cflag |= CRTSCTS;
    settings.c_iflag |= IXON | IXOFF;
    return ::tcsetattr(descriptor, TCSANOW, &settings) == 0;
}
#else
constexpr bool hasCombinedFlowControl = false;

bool addSoftwareFlowControl(int)
{
    return false;
}
#endif

// The path handed to QSerialPort. Symbolic links such as /dev/serial/by-id/... are
// resolved, so that the lock file Qt takes is the same whichever name a device
// was opened by.
QString systemPath(const QString &device)
{
#ifdef Q_OS_WIN
    return device;
#else
    const QString target = QFileInfo(device).canonicalFilePath();
    return target.isEmpty() ? device : target;
#endif
}

bool permissionDenied([[maybe_unused]] const QString &path)
{
#ifdef Q_OS_UNIX
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES;
#else
    return false; // Windows reports a port held by another program as access denied.
#endif
}

bool isCharacterDevice([[maybe_unused]] const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISCHR(status.st_mode);
#else
    return true;
#endif
}

} // namespace

SerialPort::SerialPort(QObject *parent)
    : QObject(parent), m_counters(std::make_unique<DriverLineEventCounters>())
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialPort::readIncoming);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialPort::handlePortError);
    m_counterPoll.setInterval(lineCounterPollMs);
    connect(&m_counterPoll, &QTimer::timeout, this, &SerialPort::pollLineCounters);
}

SerialPort::~SerialPort()
{
    close();
}

namespace {

Failure refused(const QString &message)
{
    return Failure(FailureKind::Refused, message);
}

Failure unavailable(const QString &message)
{
    return Failure(FailureKind::PortUnavailable, message);
}

} // namespace

Result<> SerialPort::setPortNumber(int number)
{
    if (isOpen()) {
        return refused(
            tr("Port %1 is open: close it before choosing port %2.").arg(m_portNumber).arg(number));
    }
    if (number < lowestPort || number > highestPort) {
        return refused(tr("Port number %1 is not valid: choose a port from %2 to %3.")
                           .arg(number)
                           .arg(lowestPort)
                           .arg(highestPort));
    }
    m_portNumber = number;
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
        if (const auto reason = applyToPort(settings, m_handshaking)) {
            applyToPort(m_settings, m_handshaking);
            return refused(tr("The device of %1 does not accept %2. The settings %3 stay in "
                              "force.")
                               .arg(portLabel(), *reason, m_settings.text()));
        }
    }
    m_settings = settings;
    return {};
}

bool SerialPort::isOpen() const
{
    return m_port.isOpen();
}

Result<> SerialPort::open()
{
    if (isOpen())
        return unavailable(tr("Port %1 (%2) is already open.").arg(m_portNumber).arg(deviceName()));

    if (const auto readable = PortMap::readable(); !readable)
        return readable;
    const QString device = PortMap::deviceFor(m_portNumber);
    m_port.setPortName(systemPath(device));
    if (!m_port.open(QIODevice::ReadWrite))
        return unavailable(openFailure(device));
    m_openDevice = device;
    m_received.clear();
    m_lossPending = false;

    // A pty has no modem lines; that is no reason to refuse it.
    m_port.setDataTerminalReady(true);
    m_port.setRequestToSend(true);
    m_port.clearError();

    if (const auto reason = applyToPort(m_settings, m_handshaking)) {
        const QString label = portLabel();
        close();
        return unavailable(
            tr("Cannot open %1: the device does not accept %2.").arg(label, *reason));
    }
    // A port starts with nothing received, as a real line does: nobody listened while it
    // was closed. A pty would otherwise hand over whatever was written to it meanwhile.
    m_port.clear(QSerialPort::Input);
    startLineCounterPolling();
    return {};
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
    if (mode == Handshaking::RtsCtsXOnXOff && !hasCombinedFlowControl) {
        return refused(tr("Flow control 3 (RTS/CTS and XON/XOFF together) is not supported on "
                          "this system: use 0 (none), 1 (XON/XOFF) or 2 (RTS/CTS)."));
    }
    if (isOpen()) {
        if (const auto reason = applyToPort(m_settings, mode)) {
            applyToPort(m_settings, m_handshaking);
            return refused(
                tr("The device of %1 does not accept %2. Flow control %3 stays in force.")
                    .arg(portLabel(), *reason, QString::number(handshakingCode(m_handshaking))));
        }
    }
    m_handshaking = mode;
    return {};
}

Result<> SerialPort::write(const QByteArray &bytes)
{
    if (!isOpen())
        return refused(tr("Port %1 is not open: nothing was sent.").arg(m_portNumber));
    const auto gone = [this] {
        handlePortError(QSerialPort::WriteError);
        return unavailable(tr("The device of %1 refused the bytes.").arg(portLabel()));
    };
    // The terminal takes the bytes of one read as one record, so they go out in one
    // write now rather than whenever the event loop gets round to it. A write the
    // system refuses means the device is gone, and a download waiting for the reply
    // would wait for ever.
    const qsizetype written = writeNow(bytes);
    if (written < 0)
        return gone();
    // A line held off (flow control, a full buffer) keeps the rest queued, in order,
    // until it has room: that is waiting, not failing. The queue is not flushed here:
    // QSerialPort takes a device that has no room yet for a failed one.
    const qsizetype rest = bytes.size() - written;
    if (rest > 0 && m_port.write(bytes.sliced(written)) != rest)
        return gone();
    emit bytesWritten(bytes);
    return {};
}

// Straight to the device while nothing waits in the port's queue: QSerialPort would
// watch the descriptor for room first and stop watching after, two changes to the
// event loop's watch list for every record of a download, and under GLib each of them
// wakes the loop. Returns how many bytes the device took, or -1 when the system
// refused the write. Where the system has no mark and space parity, QSerialPort makes
// them itself byte by byte, so the bytes go through it.
qsizetype SerialPort::writeNow(const QByteArray &bytes)
{
#if defined(Q_OS_UNIX) && defined(CMSPAR)
    if (m_port.bytesToWrite() > 0)
        return 0;
    for (;;) {
        const ssize_t written = ::write(portDescriptor(), bytes.constData(), size_t(bytes.size()));
        if (written >= 0)
            return qsizetype(written);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
#else
    const qint64 queued = m_port.write(bytes);
    m_port.flush();
    const auto error = m_port.error();
    if (queued != bytes.size() || error == QSerialPort::WriteError ||
        error == QSerialPort::ResourceError)
        return -1;
    return bytes.size();
#endif
}

void SerialPort::takeFromDevice()
{
    const QByteArray incoming = m_port.readAll();
    if (incoming.isEmpty())
        return;
    m_received += incoming;
    emit bytesRead(incoming);
}

qsizetype SerialPort::bytesAvailable() const
{
    if (!isOpen())
        return m_received.size();
    qsizetype inLine = 0;
#ifdef Q_OS_UNIX
    // Bytes the line brought that the event loop has not read yet count as well.
    int waiting = 0;
    if (::ioctl(portDescriptor(), FIONREAD, &waiting) == 0)
        inLine = waiting;
#endif
    return m_received.size() + m_port.bytesAvailable() + inLine;
}

void SerialPort::discardReceived()
{
    m_received.clear();
    if (isOpen()) {
        m_port.readAll();
        m_port.clear(QSerialPort::Input);
    }
}

QString SerialPort::deviceName() const
{
    return isOpen() ? m_openDevice : PortMap::deviceFor(m_portNumber);
}

void SerialPort::setLineEventCounters(std::unique_ptr<LineEventCounters> counters)
{
    m_counters = std::move(counters);
    startLineCounterPolling();
}

void SerialPort::readIncoming()
{
    takeFromDevice();
    // QSerialPort emits no further readyRead while one of its slots runs, and a slot
    // of ours may sit in a modal box for minutes. So the signal is posted, and this
    // slot returns at once.
    if (!m_receivePending && !m_received.isEmpty()) {
        m_receivePending = true;
        QMetaObject::invokeMethod(this, &SerialPort::deliverReceived, Qt::QueuedConnection);
    }
}

void SerialPort::deliverReceived()
{
    m_receivePending = false;
    // Bytes a discard or a close threw away meanwhile are not delivered.
    if (m_received.isEmpty() || !isOpen())
        return;
    emit dataReceived(std::exchange(m_received, {}));
}

void SerialPort::handlePortError(QSerialPort::SerialPortError error)
{
    const bool deviceGone = error == QSerialPort::ReadError ||
                            error == QSerialPort::ResourceError || error == QSerialPort::WriteError;
    if (!deviceGone || !isOpen() || m_lossPending)
        return;
    // Qt keeps the port open and reports the same error on every turn of the
    // event loop. Closing from inside its signal would pull the port from under
    // the code that emits it, so the close follows on the next turn.
    m_lossPending = true;
    QMetaObject::invokeMethod(this, &SerialPort::closeLostPort, Qt::QueuedConnection);
}

void SerialPort::closeLostPort()
{
    if (!std::exchange(m_lossPending, false) || !isOpen())
        return;
    const QString label = portLabel();
    close();
    emit connectionLost(tr("The connection to %1 was lost: the device was removed or stopped "
                           "answering. The port has been closed.")
                            .arg(label));
}

void SerialPort::startLineCounterPolling()
{
    m_counterPoll.stop();
    if (!isOpen() || !m_counters)
        return;
    // Only a device that counts line errors is asked again.
    if (const auto counts = m_counters->read(portDescriptor())) {
        m_lastCounts = *counts;
        m_counterPoll.start();
    }
}

void SerialPort::pollLineCounters()
{
    const auto counts = m_counters && isOpen() ? m_counters->read(portDescriptor()) : std::nullopt;
    if (!counts) {
        m_counterPoll.stop();
        return;
    }
    const auto previous = std::exchange(m_lastCounts, *counts);

    using Counts = LineEventCounters::Counts;
    static constexpr std::pair<quint64 Counts::*, LineError> errors[] = {
        {&Counts::brk, LineError::Break},
        {&Counts::frame, LineError::Framing},
        {&Counts::overrun, LineError::Overrun},
        {&Counts::bufferOverrun, LineError::ReceiveOverflow},
        {&Counts::parity, LineError::Parity},
    };
    for (const auto &[counter, error] : errors) {
        if ((*counts).*counter > previous.*counter) {
            // Posted like received bytes, so a slot's box does not hold up polling.
            QMetaObject::invokeMethod(
                this,
                [this, error = error] {
                    if (isOpen())
                        emit lineError(error);
                },
                Qt::QueuedConnection);
        }
    }
}

void SerialPort::close()
{
    m_counterPoll.stop();
    m_lossPending = false;
    m_received.clear();
    if (!m_port.isOpen())
        return;
    // Closing throws away what is still queued: bytes the line held off at the last
    // moment, the end marker of a list perhaps. They get a moment to go out first.
    const QDeadlineTimer drained(closeDrainMs);
    while (m_port.bytesToWrite() > 0 && !drained.hasExpired() &&
           m_port.waitForBytesWritten(int(drained.remainingTime()))) {
    }
    m_port.close();
}

int SerialPort::portDescriptor() const
{
#ifdef Q_OS_UNIX
    return m_port.handle();
#else
    return -1;
#endif
}

std::optional<QString> SerialPort::applyToPort(const SerialSettings &settings,
                                               Handshaking handshaking)
{
    const auto refused = [this](const QString &what, const QString &reason) {
        m_port.clearError();
        return tr("%1 (%2)").arg(what, reason);
    };
    // A pty has no line to frame: the kernel keeps 8 data bits without parity
    // whatever is asked, which Qt reports as a refusal.
    const bool framingIgnored = SerialDevices::isPseudoTerminal(portDescriptor());

    if (!m_port.setBaudRate(settings.speed))
        return refused(tr("the speed %1").arg(settings.speed), m_port.errorString());
    if (!m_port.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits)) &&
        !framingIgnored) {
        return refused(tr("%1 data bits").arg(settings.dataBits), m_port.errorString());
    }
    if (!m_port.setParity(parityFor(settings.parity)) && !framingIgnored)
        return refused(tr("parity %1").arg(QLatin1Char(settings.parity)), m_port.errorString());
    if (!m_port.setStopBits(stopBitsFor(settings.stopBits))) {
        return refused(tr("%1 stop bits").arg(settings.text().section(QLatin1Char(','), 3)),
                       m_port.errorString());
    }
    const int code = handshakingCode(handshaking);
    if (!m_port.setFlowControl(flowControlFor(handshaking)))
        return refused(tr("flow control %1").arg(code), m_port.errorString());
    if (handshaking == Handshaking::RtsCtsXOnXOff && !addSoftwareFlowControl(portDescriptor()))
        return refused(tr("flow control %1").arg(code), qt_error_string(errno));
    m_port.clearError();
    return std::nullopt;
}

QString SerialPort::openFailure(const QString &device) const
{
    const QString label = portLabel(device);
    const QString path = systemPath(device);
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError: {
        QString description = tr("Cannot open %1: the device does not exist.").arg(label);
#ifndef Q_OS_WIN
        if (PortMap::mappedDevice(m_portNumber))
            description += tr(" Check that the device is plugged in.");
        description +=
            QLatin1Char(' ') + SerialDevices::mapAdvice(m_portNumber, SerialDevices::present());
#endif
        return description;
    }
    case QSerialPort::PermissionError:
        if (permissionDenied(path)) {
            return tr("Cannot open %1: permission denied. Your user may need to join the "
                      "\"dialout\" group (sudo adduser $USER dialout, then log in again).")
                .arg(label);
        }
        return tr("Cannot open %1: the port is in use by another program.").arg(label);
    default:
        break;
    }
    if (!isCharacterDevice(path))
        return tr("Cannot open %1: the device is not a serial port.").arg(label);
    return tr("Cannot open %1: %2.").arg(label, m_port.errorString());
}

QString SerialPort::portLabel() const
{
    return portLabel(deviceName());
}

QString SerialPort::portLabel(const QString &device) const
{
    return tr("port %1 (%2)").arg(m_portNumber).arg(device);
}
