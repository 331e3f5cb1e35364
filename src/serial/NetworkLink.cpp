#include "NetworkLink.h"

#include "PortAddress.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <utility>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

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

using ComPortCommand = TelnetCodec::ComPortCommand;

// "a, b and c".
QString listed(const QStringList &items, const QString &lastSeparator)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + lastSeparator +
           items.constLast();
}

// A line setting as RFC 2217 carries it, in the words of the program's messages.
QString settingName(ComPortCommand command)
{
    switch (command) {
    case ComPortCommand::SetBaudRate:
        return NetworkLink::tr("the speed");
    case ComPortCommand::SetDataSize:
        return NetworkLink::tr("the data bits");
    case ComPortCommand::SetParity:
        return NetworkLink::tr("the parity");
    case ComPortCommand::SetStopSize:
        return NetworkLink::tr("the stop bits");
    case ComPortCommand::SetControl:
        return NetworkLink::tr("the flow control");
    default:
        break;
    }
    return TelnetCodec::commandName(command);
}

QString settingValue(ComPortCommand command, quint32 value)
{
    switch (command) {
    case ComPortCommand::SetParity: {
        static const std::array<const char *, 6> parities = {"",     "none", "odd",
                                                             "even", "mark", "space"};
        if (value > 0 && value < parities.size())
            return NetworkLink::tr(parities[value]);
        break;
    }
    case ComPortCommand::SetStopSize:
        if (value == 3)
            return QStringLiteral("1.5");
        break;
    case ComPortCommand::SetControl: {
        static const std::array<const char *, 4> controls = {"", "none", "XON/XOFF", "RTS/CTS"};
        if (value > 0 && value < controls.size())
            return NetworkLink::tr(controls[value]);
        break;
    }
    default:
        break;
    }
    return QString::number(value);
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
    connect(&m_socket, &QTcpSocket::connected, this, &NetworkLink::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &NetworkLink::readIncoming);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &NetworkLink::handleSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &NetworkLink::handleDisconnected);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, &NetworkLink::checkDrained);

    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_state == State::Connecting) {
            failOpening(
                tr("timed out (no connection within %1 seconds)").arg(connectTimeoutMs / 1000));
        } else if (m_state == State::Settling) {
            settleByDeadline();
        }
    });
    m_refusal.setSingleShot(true);
    m_refusal.setInterval(0);
    connect(&m_refusal, &QTimer::timeout, this, [this] {
        m_state = State::Closed;
        emit opened(unavailable(m_refusalMessage));
    });
    m_drainDeadline.setSingleShot(true);
    m_drainDeadline.setInterval(closeDrainMs);
    connect(&m_drainDeadline, &QTimer::timeout, this, &NetworkLink::dropQueueAndRelease);
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &NetworkLink::onSilence);
    m_nextAddress.setSingleShot(true);
    m_nextAddress.setInterval(0);
    connect(&m_nextAddress, &QTimer::timeout, this, &NetworkLink::connectToNextAddress);
}

NetworkLink::~NetworkLink()
{
    beginClose();
    dropQueueAndRelease();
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

bool NetworkLink::isOpening() const
{
    return m_state == State::Refusing || m_state == State::Connecting || m_state == State::Settling;
}

void NetworkLink::open(const PortTarget &target, const SerialSettings &settings,
                       Handshaking handshaking)
{
    // The port opens only a link that is closed, its queue let go.
    Q_ASSERT(m_state == State::Closed);
    m_target = target;

    const auto parsed = PortAddress::parse(target.name);
    if (!parsed) {
        refuseSoon(tr("Cannot open %1. %2").arg(target.label, parsed.failure().message()));
        return;
    }
    const PortAddress &address = *parsed;

    m_telnet = address.kind() == PortAddress::Kind::Rfc2217;
    m_codec = TelnetCodec();
    m_settings = settings;
    m_handshaking = handshaking;
    m_host = address.host();
    m_tcpPort = address.port();
    m_incoming.clear();
    m_error.reset();
    m_errorText.clear();
    m_serverFault.clear();
    m_differences.clear();

    m_state = State::Connecting;
    m_deadline.start(connectTimeoutMs);
    // The name is looked up first: the lock is the endpoint's, whatever its spelling.
    if (const QHostAddress literal(m_host); !literal.isNull()) {
        lockAndConnect({literal});
        return;
    }
    m_lookupId = QHostInfo::lookupHost(m_host, this, &NetworkLink::onLookedUp);
}

void NetworkLink::onLookedUp(const QHostInfo &info)
{
    if (m_state != State::Connecting || info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        failOpening(reasonOf(QAbstractSocket::HostNotFoundError, info.errorString()));
        return;
    }
    lockAndConnect(info.addresses());
}

// The server serves one client at a time, and a second program would interleave its
// records with the first one's (or, with a server that lets a new client in, cut the
// first off mid-list): every endpoint of the address is held as a device is. A refusal
// is told on the next turn, as open() promises.
void NetworkLink::lockAndConnect(const QList<QHostAddress> &addresses)
{
    QStringList paths;
    for (const QHostAddress &endpoint : addresses) {
        QHostAddress plain = endpoint;
        plain.setScopeId(QString());
        // An IPv4 address that a lookup gave in IPv6 form is the same endpoint.
        bool isV4 = false;
        const quint32 v4 = plain.toIPv4Address(&isV4);
        paths.append(lockPath(isV4 ? QHostAddress(v4).toString() : plain.toString(), m_tcpPort));
    }
    paths.sort();
    paths.removeDuplicates();
    switch (m_lock.take(paths)) {
    case EndpointLock::Outcome::Taken:
        break;
    case EndpointLock::Outcome::Held:
        m_deadline.stop();
        refuseSoon(heldElsewhere(m_target));
        return;
    case EndpointLock::Outcome::Refused:
        m_deadline.stop();
        refuseSoon(cannotOpen(m_target, tr("the lock file \"%1\" could not be made")
                                            .arg(QDir::toNativeSeparators(m_lock.failedPath()))));
        return;
    }
    // The addresses found are the ones held: the connection does not look the name up
    // again, and tries each in turn as a connection to the name would.
    m_addresses = addresses;
    connectToNextAddress();
}

void NetworkLink::connectToNextAddress()
{
    if (m_state == State::Connecting && !m_addresses.isEmpty())
        m_socket.connectToHost(m_addresses.takeFirst(), m_tcpPort);
}

void NetworkLink::refuseSoon(const QString &message)
{
    m_state = State::Refusing;
    m_refusalMessage = message;
    m_refusal.start();
}

void NetworkLink::onConnected()
{
    if (m_state != State::Connecting)
        return;
    // Records go out one small write at a time, each waiting for its reply.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    keepHostAlive();
    if (!m_telnet) {
        m_state = State::Settling;
        m_deadline.start(rawSettleMs);
        return;
    }
    m_state = State::Settling;
    m_deadline.start(optionAnswerMs);
    m_socket.write(m_codec.start());
    m_socket.write(m_codec.requestSettings(m_settings, flowControlFor(m_handshaking)));
    m_socket.flush();
    checkSettled();
}

// A Telnet server has settled once it has taken up the COM-PORT-OPTION and answered
// every setting; the line opens if each answer is the value asked for.
void NetworkLink::checkSettled()
{
    // A raw server has nothing to answer: only its settling time opens the link.
    if (m_state != State::Settling || !m_telnet || !m_codec.heardTelnet() ||
        !m_codec.isEnabled(TelnetCodec::Side::Client, TelnetCodec::comPortOption) ||
        !m_codec.unconfirmed().isEmpty() || m_codec.awaitingOptions())
        return;
    if (!m_differences.isEmpty()) {
        failOpening(differencesReason());
        return;
    }
    finishOpening();
}

// The option wait is over: what the server has not done by now it will not do. Only an
// answer to BINARY or SUPPRESS-GO-AHEAD is not waited for: ser2net never translates
// the data either way.
void NetworkLink::settleByDeadline()
{
    if (!m_telnet) {
        finishOpening();
        return;
    }
    const int seconds = optionAnswerMs / 1000;
    if (!m_codec.heardTelnet()) {
        const QString rawAddress =
            QStringLiteral("tcp://") + m_target.name.mid(m_target.name.indexOf(u':') + 3);
        failOpening(tr("the server did not answer as an RFC 2217 server within %1 seconds. If "
                       "it passes the bytes alone, use %2 instead")
                        .arg(seconds)
                        .arg(rawAddress));
    } else if (!m_codec.isEnabled(TelnetCodec::Side::Client, TelnetCodec::comPortOption)) {
        failOpening(tr("the server did not take up RFC 2217's COM-PORT-OPTION within %1 "
                       "seconds: the settings %2 cannot reach the line")
                        .arg(seconds)
                        .arg(m_settings.text()));
    } else if (!m_differences.isEmpty()) {
        failOpening(differencesReason());
    } else if (const QList<ComPortCommand> unanswered = m_codec.unconfirmed();
               !unanswered.isEmpty()) {
        QStringList names;
        for (const ComPortCommand command : unanswered)
            names.append(settingName(command));
        failOpening(tr("the server did not confirm %1 within %2 seconds")
                        .arg(listed(names, tr(" and ")))
                        .arg(seconds));
    } else {
        finishOpening();
    }
}

QString NetworkLink::differencesReason() const
{
    return tr("the server set %1").arg(listed(m_differences, tr(", and ")));
}

void NetworkLink::finishOpening()
{
    m_deadline.stop();
    // What the line brought while the options settled stays: the terminal may have
    // started an upload meanwhile. (A device starts with nothing received; nobody listened
    // to it while it was closed, while this connection was listened to all along.)
    m_state = State::Open;
    if (m_telnet) {
        m_asked = false;
        m_silence.start(quietBeforeQuestionMs);
    }
    emit opened({});
}

void NetworkLink::failOpening(const QString &reason)
{
    // Closed first: the socket may report its own end from inside abort().
    m_state = State::Closed;
    m_deadline.stop();
    m_nextAddress.stop();
    m_socket.abort();
    m_incoming.clear();
    m_lock.release();
    emit opened(unavailable(cannotOpen(m_target, reason)));
}

void NetworkLink::beginClose()
{
    switch (m_state) {
    case State::Closed:
    case State::Closing:
        return;
    case State::Refusing:
    case State::Connecting:
    case State::Settling:
        // Cancelled without a word.
        if (m_lookupId >= 0)
            QHostInfo::abortHostLookup(std::exchange(m_lookupId, -1));
        m_state = State::Closed;
        m_refusal.stop();
        m_deadline.stop();
        m_nextAddress.stop();
        m_socket.abort();
        m_incoming.clear();
        m_lock.release();
        return;
    case State::Open:
        break;
    }
    // Bytes still queued (the end marker of a list perhaps) get a moment to go out
    // first, while the event loop runs on.
    m_silence.stop();
    m_state = State::Closing;
    m_incoming.clear();
    if (m_socket.state() != QAbstractSocket::ConnectedState || m_socket.bytesToWrite() == 0) {
        finishClose();
        return;
    }
    m_drainDeadline.start();
}

void NetworkLink::checkDrained()
{
    if (m_state == State::Closing && m_socket.bytesToWrite() == 0)
        finishClose();
}

void NetworkLink::dropQueueAndRelease()
{
    if (m_state == State::Closing)
        finishClose();
}

void NetworkLink::finishClose()
{
    m_state = State::Closed;
    m_drainDeadline.stop();
    m_silence.stop();
    // Read first: closing with unread bytes would reset the connection, and the
    // system would drop what it still had to send.
    m_socket.readAll();
    m_socket.abort();
    m_lock.release();
    emit deviceReleased();
}

Result<> NetworkLink::apply(const SerialSettings &settings, Handshaking handshaking)
{
    // A raw TCP port has its line set up on the server, once for all clients.
    if (!m_telnet || m_socket.state() != QAbstractSocket::ConnectedState)
        return {};
    m_socket.write(m_codec.requestSettings(settings, flowControlFor(handshaking)));
    m_socket.flush();
    return {};
}

Result<> NetworkLink::write(const QByteArray &bytes)
{
    const QByteArray out = m_telnet ? TelnetCodec::encode(bytes) : bytes;
    if (!isOpen() || m_socket.state() != QAbstractSocket::ConnectedState ||
        m_socket.write(out) != out.size())
        return bytesRefused(m_target);
    // Out now, as one write, rather than on the event loop's next turn.
    m_socket.flush();
    return {};
}

void NetworkLink::readIncoming()
{
    const QByteArray bytes = m_socket.readAll();
    // A link that failed its server is past listening: the port closes it.
    if (bytes.isEmpty() || m_state == State::Closing || !m_serverFault.isEmpty())
        return;
    if (m_silence.isActive()) {
        m_asked = false;
        m_silence.start(quietBeforeQuestionMs);
    }
    if (!m_telnet) {
        m_incoming += bytes;
    } else {
        TelnetCodec::Decoded decoded = m_codec.decode(bytes);
        if (!decoded.replies.isEmpty()) {
            m_socket.write(decoded.replies);
            m_socket.flush();
        }
        m_incoming += decoded.data;
        for (const TelnetCodec::Event &event : std::as_const(decoded.events))
            takeEvent(event);
        if (m_state == State::Settling && m_incoming.size() > mostHeldBytes) {
            m_serverFault = tr("the server sent more than %1 bytes before its options settled")
                                .arg(mostHeldBytes);
        }
        if (!m_serverFault.isEmpty()) {
            reportServerFault();
            return;
        }
    }
    if (m_state == State::Settling)
        checkSettled();
    else if (isOpen() && !m_incoming.isEmpty())
        emit readyRead();
}

void NetworkLink::takeEvent(const TelnetCodec::Event &event)
{
    using Kind = TelnetCodec::Event::Kind;
    switch (event.kind) {
    case Kind::LineFault:
        if (isOpen())
            emit lineError(lineErrorFor(event.fault));
        return;
    case Kind::ComPortOff:
        m_serverFault = tr("the server refused RFC 2217's COM-PORT-OPTION: the settings %1 "
                           "cannot reach the line")
                            .arg(m_settings.text());
        return;
    case Kind::Differs: {
        const auto command = ComPortCommand(event.code);
        m_differences.append(tr("%1 to %2, not %3")
                                 .arg(settingName(command), settingValue(command, event.value),
                                      settingValue(command, event.requested)));
        // Settings changed on an open line: the line runs otherwise than asked.
        if (isOpen())
            m_serverFault = differencesReason();
        return;
    }
    case Kind::TooLong:
        m_serverFault = tr("the server sent a Telnet subnegotiation longer than %1 bytes")
                            .arg(TelnetCodec::longestSubnegotiation);
        return;
    case Kind::Unsettled:
        m_serverFault = tr("the server's Telnet option requests did not settle (more than %1)")
                            .arg(TelnetCodec::mostOptionRequests);
        return;
    }
}

void NetworkLink::onSilence()
{
    // Closed meanwhile, or lost already: nobody to ask.
    if (m_state != State::Open || m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    if (!m_asked) {
        m_asked = true;
        m_socket.write(m_codec.probe());
        m_socket.flush();
        m_silence.start(questionAnswerMs);
        return;
    }
    m_serverFault = tr("the server stopped answering (nothing came within %1 seconds of a "
                       "question)")
                        .arg(questionAnswerMs / 1000);
    emit lost();
}

// A host switched off or cut from the network answers nothing, and a connection to it
// would otherwise look open for hours: the system asks after a short silence and gives
// up on data it cannot deliver within the same bound.
void NetworkLink::keepHostAlive()
{
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    const qintptr descriptor = m_socket.socketDescriptor();
    if (descriptor < 0)
        return;
    const int fd = int(descriptor);
    const int idleSeconds = quietBeforeQuestionMs / 1000;
    const int intervalSeconds = 2;
    const int probes = questionAnswerMs / 1000 / intervalSeconds;
    const unsigned int userTimeoutMs = quietBeforeQuestionMs + questionAnswerMs;
    // Failures leave the system's own, longer timings: nothing to tell the user.
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
#endif
}

// The server did what no RFC 2217 server does: an opening fails, an open link is lost.
void NetworkLink::reportServerFault()
{
    if (m_state == State::Settling || m_state == State::Connecting)
        failOpening(m_serverFault);
    else if (isOpen())
        emit lost();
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
    if (!m_serverFault.isEmpty())
        return m_serverFault;
    return reasonOf(m_error.value_or(QAbstractSocket::RemoteHostClosedError), m_errorText);
}

void NetworkLink::handleSocketError(QAbstractSocket::SocketError error)
{
    if (m_state == State::Connecting && !m_addresses.isEmpty()) {
        m_nextAddress.start();
        return;
    }
    if (m_error)
        return;
    m_error = error;
    m_errorText = m_socket.errorString();
    reportFault();
}

void NetworkLink::handleDisconnected()
{
    if (!m_error) {
        m_error = QAbstractSocket::RemoteHostClosedError;
        m_errorText.clear();
    }
    reportFault();
}

// The connection failed or ended: an opening fails, an open link is lost, a closing
// one has nobody left to send to.
void NetworkLink::reportFault()
{
    switch (m_state) {
    case State::Connecting:
    case State::Settling:
        failOpening(reasonOf(*m_error, m_errorText));
        return;
    case State::Open:
        emit lost();
        return;
    case State::Closing:
        finishClose();
        return;
    case State::Closed:
    case State::Refusing:
        return;
    }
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
