#include "DeviceLink.h"

#include "PortMap.h"
#include "SerialDevices.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <limits>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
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

// A lock file that QSerialPort found in its way and could not take: one left by a
// program that has ended, which this user may not remove from the shared lock folder
// (another user's). Such a file blocks the device for good, unlike a program that
// still runs; its path, or nothing.
QString staleForeignLock([[maybe_unused]] const QString &path)
{
#ifdef Q_OS_UNIX
    // The file is named LCK.. and the device's path below /dev, slashes as underscores.
    QString name = path;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *folder : {"/var/lock", "/run/lock"}) {
        QString lock = QString::fromLatin1(folder) + QStringLiteral("/LCK..") + name;
        const QByteArray encoded = QFile::encodeName(lock);
        struct stat status = {};
        if (::lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid == ::geteuid())
            continue;
        QFile file(lock);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Its first line is the process id of the program that took it.
        bool isNumber = false;
        const qint64 owner = file.readLine(32).trimmed().toLongLong(&isNumber);
        if (isNumber && owner > 0 && owner <= std::numeric_limits<pid_t>::max() &&
            ::kill(pid_t(owner), 0) != 0 && errno == ESRCH)
            return lock;
    }
#endif
    return {};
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

DeviceLink::DeviceLink(QObject *parent)
    : PortLink(parent), m_counters(std::make_unique<DriverLineEventCounters>())
{
    connect(&m_port, &QSerialPort::readyRead, this, &DeviceLink::forwardReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &DeviceLink::handlePortError);
    connect(&m_port, &QSerialPort::bytesWritten, this, &DeviceLink::checkDrained);
    m_counterPoll.setInterval(LineEventCounters::pollMs);
    connect(&m_counterPoll, &QTimer::timeout, this, &DeviceLink::pollLineCounters);

    m_openingSoon.setSingleShot(true);
    m_openingSoon.setInterval(0);
    connect(&m_openingSoon, &QTimer::timeout, this, [this] { emit opened(openNow()); });
    m_drainPoll.setInterval(drainPollMs);
    connect(&m_drainPoll, &QTimer::timeout, this, &DeviceLink::checkDrained);
    m_drainDeadline.setSingleShot(true);
    m_drainDeadline.setInterval(closeDrainMs);
    connect(&m_drainDeadline, &QTimer::timeout, this, &DeviceLink::dropQueueAndRelease);
}

DeviceLink::~DeviceLink()
{
    beginClose();
    dropQueueAndRelease();
}

void DeviceLink::open(const PortTarget &target, const SerialSettings &settings,
                      Handshaking handshaking)
{
    m_target = target;
    m_settings = settings;
    m_handshaking = handshaking;
    // Opened on the next turn, so that whoever asked hears of it as it hears of a
    // network line's: by the signal, after open() returned.
    m_openingSoon.start();
}

Result<> DeviceLink::openNow()
{
    const PortTarget &target = m_target;
    m_port.setPortName(systemPath(target.name));
    if (!m_port.open(QIODevice::ReadWrite))
        return Failure(FailureKind::PortUnavailable, openFailure(target));

    // A pty has no modem lines; that is no reason to refuse it.
    m_port.setDataTerminalReady(true);
    m_port.setRequestToSend(true);
    m_port.clearError();

    if (const Result<> applied = apply(m_settings, m_handshaking); !applied) {
        m_port.close();
        return Failure(
            FailureKind::PortUnavailable,
            cannotOpen(target,
                       tr("the device does not accept %1").arg(applied.failure().message())));
    }
    // A port starts with nothing received, as a real line does: nobody listened while it
    // was closed. A pty would otherwise hand over whatever was written to it meanwhile.
    m_port.clear(QSerialPort::Input);
    startLineCounterPolling();
    return {};
}

bool DeviceLink::isOpen() const
{
    return m_port.isOpen() && !m_closing;
}

void DeviceLink::forwardReadyRead()
{
    // Nobody listens to a closed line any more.
    if (m_closing) {
        m_port.readAll();
        return;
    }
    emit readyRead();
}

Result<> DeviceLink::write(const QByteArray &bytes)
{
    // A line held off (flow control, a full buffer) keeps the rest queued, in order,
    // until it has room: that is waiting, not failing. The queue is not flushed here:
    // QSerialPort takes a device that has no room yet for a failed one.
    const qsizetype written = writeNow(bytes);
    const qsizetype rest = bytes.size() - written;
    if (written < 0 || (rest > 0 && m_port.write(bytes.sliced(written)) != rest))
        return bytesRefused(m_target);
    return {};
}

// Straight to the device while nothing waits in the port's queue: QSerialPort would
// watch the descriptor for room first and stop watching after, two changes to the
// event loop's watch list for every record of a download, and under GLib each of them
// wakes the loop. Returns how many bytes the device took, or -1 when the system
// refused the write. Where the system has no mark and space parity, QSerialPort makes
// them itself byte by byte, so the bytes go through it.
qsizetype DeviceLink::writeNow(const QByteArray &bytes)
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

QByteArray DeviceLink::readAll()
{
    return m_port.readAll();
}

qsizetype DeviceLink::bytesWaiting() const
{
    qsizetype inLine = 0;
#ifdef Q_OS_UNIX
    // Bytes the line brought that the event loop has not read yet count as well.
    int waiting = 0;
    if (::ioctl(portDescriptor(), FIONREAD, &waiting) == 0)
        inLine = waiting;
#endif
    return m_port.bytesAvailable() + inLine;
}

void DeviceLink::discardInput()
{
    m_port.readAll();
    m_port.clear(QSerialPort::Input);
}

bool DeviceLink::hasCombinedFlowControl()
{
    return ::hasCombinedFlowControl;
}

QString DeviceLink::lossReason() const
{
    return tr("the device was removed or stopped answering");
}

void DeviceLink::setLineEventCounters(std::unique_ptr<LineEventCounters> counters)
{
    m_counters = std::move(counters);
    startLineCounterPolling();
}

void DeviceLink::handlePortError(QSerialPort::SerialPortError error)
{
    const bool deviceGone = error == QSerialPort::ReadError ||
                            error == QSerialPort::ResourceError || error == QSerialPort::WriteError;
    // Qt keeps the port open and reports the same error on every turn of the event loop
    // until it is closed; the port closes it on a later turn. A device gone while its
    // queue drained has nothing left to wait for.
    if (deviceGone && m_closing)
        dropQueueAndRelease();
    else if (deviceGone && isOpen())
        emit lost();
}

void DeviceLink::startLineCounterPolling()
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

void DeviceLink::pollLineCounters()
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
        if ((*counts).*counter > previous.*counter)
            emit lineError(error);
    }
}

void DeviceLink::beginClose()
{
    m_openingSoon.stop();
    m_counterPoll.stop();
    if (!isOpen())
        return;
    // Closing throws away what is still queued: bytes the line held off at the last
    // moment, the end marker of a list perhaps. They get a moment to go out first, while
    // the event loop runs on.
    m_closing = true;
    m_port.readAll();
    if (!outputQueued()) {
        dropQueueAndRelease();
        return;
    }
    m_drainPoll.start();
    m_drainDeadline.start();
}

void DeviceLink::checkDrained()
{
    if (m_closing && !outputQueued())
        dropQueueAndRelease();
}

void DeviceLink::dropQueueAndRelease()
{
    if (!m_closing)
        return;
    m_drainPoll.stop();
    m_drainDeadline.stop();
    m_closing = false;
#ifdef Q_OS_UNIX
    // The system would otherwise hold the close itself until its own queue is out.
    if (outputQueued())
        ::tcflush(portDescriptor(), TCOFLUSH);
#endif
    m_port.close();
    emit deviceReleased();
}

// Bytes on their way out: in the port's queue, or in the driver's.
bool DeviceLink::outputQueued() const
{
    if (m_port.bytesToWrite() > 0)
        return true;
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    int queued = 0;
    return ::ioctl(portDescriptor(), TIOCOUTQ, &queued) == 0 && queued > 0;
#else
    return false;
#endif
}

int DeviceLink::portDescriptor() const
{
#ifdef Q_OS_UNIX
    return m_port.handle();
#else
    return -1;
#endif
}

Result<> DeviceLink::apply(const SerialSettings &settings, Handshaking handshaking)
{
    const auto refused = [this](const QString &what, const QString &reason) {
        m_port.clearError();
        return Failure(FailureKind::Refused, tr("%1 (%2)").arg(what, reason));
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
    return {};
}

QString DeviceLink::openFailure(const PortTarget &target) const
{
    const QString path = systemPath(target.name);
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError: {
        QString description = cannotOpen(target, tr("the device does not exist"));
#ifndef Q_OS_WIN
        if (PortMap::mappedDevice(target.number))
            description += tr(" Check that the device is plugged in.");
        description +=
            QLatin1Char(' ') + SerialDevices::mapAdvice(target.number, SerialDevices::present());
#endif
        return description;
    }
    case QSerialPort::PermissionError:
        if (permissionDenied(path)) {
            return cannotOpen(target, tr("permission denied. Your user may need to join the "
                                         "\"dialout\" group (sudo adduser $USER dialout, then "
                                         "log in again)"));
        }
        if (const QString lock = staleForeignLock(path); !lock.isEmpty()) {
            return cannotOpen(target,
                              tr("the lock file \"%1\" of a program that has ended holds it, "
                                 "and only its owner or an administrator can remove it (sudo "
                                 "rm %1)")
                                  .arg(lock));
        }
        return heldElsewhere(target);
    default:
        break;
    }
    if (!isCharacterDevice(path))
        return cannotOpen(target, tr("the device is not a serial port"));
    return cannotOpen(target, m_port.errorString());
}
