#include "NetworkLink.h"

#include "PortAddress.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <utility>

namespace {

Failure unavailable(const QString &message)
{
    return Failure(FailureKind::PortUnavailable, message);
}

// RFC 2217 sets one outbound flow control; RTS/CTS paces whatever the data holds.
TelnetCodec::FlowControl flowControlFor(Handshaking handshaking)
{
    switch (handshaking) {
    case Handshaking::XOnXOff:
        return TelnetCodec::FlowControl::XOnXOff;
    case Handshaking::RtsCts:
    case Handshaking::RtsCtsXOnXOff:
        return TelnetCodec::FlowControl::RtsCts;
    case Handshaking::None:
        break;
    }
    return TelnetCodec::FlowControl::None;
}

LineError lineErrorFor(TelnetCodec::LineFault fault)
{
    switch (fault) {
    case TelnetCodec::LineFault::Parity:
        return LineError::Parity;
    case TelnetCodec::LineFault::Framing:
        return LineError::Framing;
    case TelnetCodec::LineFault::Break:
        return LineError::Break;
    case TelnetCodec::LineFault::Overrun:
        break;
    }
    return LineError::Overrun;
}

// Qt's texts start with a capital, as sentences of their own; here they end one of ours.
QString inSentence(const QString &text)
{
    if (text.isEmpty())
        return text;
    return text.front().toLower() + text.mid(1);
}

} // namespace

NetworkLink::NetworkLink(QObject *parent) : PortLink(parent)
{
    connect(&m_socket, &QTcpSocket::connected, this, &NetworkLink::wake);
    connect(&m_socket, &QTcpSocket::readyRead, this, &NetworkLink::readIncoming);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &NetworkLink::handleSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &NetworkLink::handleDisconnected);
}

NetworkLink::~NetworkLink()
{
    close();
}

QString NetworkLink::lockPath(const QString &host, quint16 port)
{
    QString name = host;
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != u'.' && c != u'-')
            c = u'_';
    }
    // Where serial devices' locks are, so that the address is held for every user of
    // this computer, as a device is; the temporary folder where that is not writable.
    QString folder = QDir::tempPath();
    for (const QString &candidate : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")}) {
        const QFileInfo info(candidate);
        if (info.isDir() && info.isWritable()) {
            folder = candidate;
            break;
        }
    }
    return QDir(folder).filePath(
        QStringLiteral("qvt-download-list-%1-%2.lock").arg(name).arg(port));
}

Result<> NetworkLink::open(const PortTarget &target, const SerialSettings &settings,
                           Handshaking handshaking)
{
    if (m_waiting || m_open)
        return unavailable(tr("Port %1 (%2) is already open.").arg(target.number).arg(target.name));

    const auto parsed = PortAddress::parse(target.name);
    if (!parsed)
        return unavailable(tr("Cannot open %1. %2").arg(target.label, parsed.failure().message()));
    const PortAddress &address = *parsed;

    // The server serves one client at a time, and a second program of this user's would
    // interleave its records with the first one's: the address is held as a device is.
    m_lock = std::make_unique<QLockFile>(lockPath(address.host(), address.port()));
    m_lock->setStaleLockTime(0); // stale only when its program is gone
    if (!m_lock->tryLock(0)) {
        const bool held = m_lock->error() == QLockFile::LockFailedError;
        const QString path = QDir::toNativeSeparators(lockPath(address.host(), address.port()));
        m_lock.reset();
        if (held)
            return unavailable(
                tr("Cannot open %1: the port is in use by another program.").arg(target.label));
        return unavailable(
            tr("Cannot open %1: the lock file \"%2\" could not be made.").arg(target.label, path));
    }

    m_telnet = address.kind() == PortAddress::Kind::Rfc2217;
    m_codec = TelnetCodec();
    m_incoming.clear();
    m_error.reset();
    m_errorText.clear();
    m_cancelled = false;

    const auto failed = [&](WaitEnd end) {
        QString reason;
        switch (end) {
        case WaitEnd::Cancelled:
            reason = tr("the port was closed while it opened");
            break;
        case WaitEnd::TimedOut:
            reason = tr("timed out (no connection within %1 seconds)").arg(connectTimeoutMs / 1000);
            break;
        case WaitEnd::Failed:
        case WaitEnd::Done:
            reason = reasonOf(m_error.value_or(QAbstractSocket::UnknownSocketError), m_errorText);
            break;
        }
        m_socket.abort();
        release();
        return unavailable(tr("Cannot open %1: %2.").arg(target.label, reason));
    };

    m_socket.connectToHost(address.host(), address.port());
    const WaitEnd connected = waitUntil(
        connectTimeoutMs, [this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    if (connected != WaitEnd::Done)
        return failed(connected);
    // Records go out one small write at a time, each waiting for its reply.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);

    if (m_telnet) {
        m_socket.write(m_codec.start());
        m_socket.write(m_codec.requestSettings(settings, flowControlFor(handshaking)));
        m_socket.flush();
        const WaitEnd answered = waitUntil(optionAnswerMs, [this] {
            return !m_codec.awaitingOptions() && m_codec.unconfirmed().isEmpty();
        });
        // A server that leaves a request unanswered is taken as it is.
        if (answered == WaitEnd::Failed || answered == WaitEnd::Cancelled)
            return failed(answered);
    }
    // A port starts with nothing received, as a device's does.
    m_incoming.clear();
    m_open = true;
    return {};
}

NetworkLink::WaitEnd NetworkLink::waitUntil(int timeoutMs, const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    m_waiting = &loop;
    WaitEnd end = WaitEnd::TimedOut;
    for (;;) {
        if (m_cancelled) {
            end = WaitEnd::Cancelled;
            break;
        }
        if (m_error) {
            end = WaitEnd::Failed;
            break;
        }
        if (done()) {
            end = WaitEnd::Done;
            break;
        }
        if (!deadline.isActive())
            break;
        // The window paints and timers run meanwhile; clicks wait until open() returns,
        // so that none of them starts a second open or a download on a half-open port.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    m_waiting = nullptr;
    return end;
}

void NetworkLink::wake()
{
    if (m_waiting)
        m_waiting->quit();
}

void NetworkLink::close()
{
    if (m_waiting) {
        // open() is waiting: it ends at once, and cleans up after itself.
        m_cancelled = true;
        m_socket.abort();
        wake();
        return;
    }
    if (!std::exchange(m_open, false))
        return;
    // Bytes still queued (the end marker of a list perhaps) get a moment to go out first.
    const QDeadlineTimer drained(closeDrainMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && m_socket.bytesToWrite() > 0 &&
           !drained.hasExpired() && m_socket.waitForBytesWritten(int(drained.remainingTime()))) {
    }
    m_socket.abort();
    m_incoming.clear();
    release();
}

void NetworkLink::release()
{
    m_lock.reset();
}

bool NetworkLink::isOpen() const
{
    return m_open;
}

std::optional<QString> NetworkLink::apply(const SerialSettings &settings, Handshaking handshaking)
{
    // A raw TCP port has its line set up on the server, once for all clients.
    if (!m_telnet || m_socket.state() != QAbstractSocket::ConnectedState)
        return std::nullopt;
    m_socket.write(m_codec.requestSettings(settings, flowControlFor(handshaking)));
    m_socket.flush();
    return std::nullopt;
}

bool NetworkLink::write(const QByteArray &bytes)
{
    if (!m_open || m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    const QByteArray out = m_telnet ? TelnetCodec::encode(bytes) : bytes;
    if (m_socket.write(out) != out.size())
        return false;
    // Out now, as one write, rather than on the event loop's next turn.
    m_socket.flush();
    return true;
}

void NetworkLink::readIncoming()
{
    const QByteArray bytes = m_socket.readAll();
    if (bytes.isEmpty())
        return;
    if (!m_telnet) {
        m_incoming += bytes;
    } else {
        TelnetCodec::Decoded decoded = m_codec.decode(bytes);
        if (!decoded.replies.isEmpty()) {
            m_socket.write(decoded.replies);
            m_socket.flush();
        }
        m_incoming += decoded.data;
        for (const TelnetCodec::Event &event : std::as_const(decoded.events)) {
            if (event.kind == TelnetCodec::Event::Kind::LineFault && m_open)
                emit lineError(lineErrorFor(event.fault));
        }
    }
    if (m_waiting)
        wake();
    else if (m_open && !m_incoming.isEmpty())
        emit readyRead();
}

QByteArray NetworkLink::readAll()
{
    return std::exchange(m_incoming, {});
}

qsizetype NetworkLink::bytesWaiting() const
{
    // Telnet's own bytes among them, if any: an upper bound.
    return m_incoming.size() + m_socket.bytesAvailable();
}

void NetworkLink::discardInput()
{
    // Read through the codec, so that a command split across the cut stays whole.
    readIncoming();
    m_incoming.clear();
}

QString NetworkLink::lossReason() const
{
    return reasonOf(m_error.value_or(QAbstractSocket::RemoteHostClosedError), m_errorText);
}

void NetworkLink::handleSocketError(QAbstractSocket::SocketError error)
{
    if (m_error)
        return;
    m_error = error;
    m_errorText = m_socket.errorString();
    if (m_waiting)
        wake();
    else if (m_open)
        emit lost();
}

void NetworkLink::handleDisconnected()
{
    if (!m_error) {
        m_error = QAbstractSocket::RemoteHostClosedError;
        m_errorText.clear();
    }
    if (m_waiting)
        wake();
    else if (m_open)
        emit lost();
}

QString NetworkLink::reasonOf(QAbstractSocket::SocketError error, const QString &errorText)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return tr("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return tr("host not found");
    case QAbstractSocket::SocketTimeoutError:
        return tr("timed out");
    case QAbstractSocket::RemoteHostClosedError:
        return tr("the server closed the connection");
    default:
        break;
    }
    return errorText.isEmpty() ? tr("the connection failed") : inSentence(errorText);
}
