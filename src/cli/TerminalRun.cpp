#include "TerminalRun.h"

#include "RunTexts.h"
#include "serial/PortAddress.h"
#include "serial/PortNumber.h"
#include "transfer/ListSaver.h"
#include "transfer/TrafficLog.h"

TerminalRun::TerminalRun(const QString &portText, const QString &settingsText, ConsoleView &view,
                         QObject *parent)
    : QObject(parent), m_portText(portText), m_settingsText(settingsText), m_view(view)
{
    connect(&m_port, &SerialPort::deviceReleased, this, &TerminalRun::released);
    connect(&m_transfer, &ListTransfer::keepFailed, this, &TerminalRun::keepFailed);
    connect(&m_transfer, &ListTransfer::connectionLost, this, &TerminalRun::onConnectionLost);
    connect(&m_transfer, &ListTransfer::downloadEnded, this, &TerminalRun::onDownloadEnded);
    connect(&m_transfer, &ListTransfer::uploadFinished, this, &TerminalRun::onUploadFinished);
    connect(&m_transfer, &ListTransfer::progress, this,
            [this](qint64 countedOff) { m_records = countedOff; });
    m_endTurn.setSingleShot(true);
    m_endTurn.setInterval(0);
    connect(&m_endTurn, &QTimer::timeout, this, &TerminalRun::ended);
    // Connected after the transfer, so that this follows its message of the loss.
    connect(&m_port, &SerialPort::connectionLost, this, &TerminalRun::onPortLost);
}

QString TerminalRun::fileStem(const QString &portText)
{
    if (PortAddress::looksLikeAddress(portText)) {
        const auto address = PortAddress::parse(portText);
        if (address)
            return QStringLiteral("%1_%2").arg(address->host()).arg(address->port());
    }
    const auto number = parsePortNumber(portText);
    return number ? QString::number(*number) : portText.trimmed();
}

QString TerminalRun::name(const QString &portText)
{
    return PortAddress::looksLikeAddress(portText)
               ? portText.trimmed()
               : QStringLiteral("port %1").arg(fileStem(portText));
}

void TerminalRun::logTo(TrafficLog &log, const QByteArray &portName)
{
    log.attach(m_port, portName);
}

Result<> TerminalRun::choosePort()
{
    if (PortAddress::looksLikeAddress(m_portText)) {
        if (Result<> chosen = m_port.setPortAddress(m_portText.trimmed()); !chosen)
            return chosen;
    } else {
        const auto number = parsePortNumber(m_portText);
        if (!number)
            return number.failure();
        if (Result<> chosen = m_port.setPortNumber(*number); !chosen)
            return chosen;
    }
    return m_port.setSettings(m_settingsText);
}

void TerminalRun::send(const ListParseResult &list, int replyTimeoutSeconds)
{
    m_job = Job::Send;
    m_list = list;
    m_clock.start();
    // Nobody is there to press Clear: a time-out of the terminal, or a terminal that
    // falls silent, ends this terminal's send.
    m_transfer.setUnattended(replyTimeoutSeconds * 1000);
    connect(&m_transfer, &ListTransfer::replyTimedOut, this, [this, replyTimeoutSeconds](bool cut) {
        m_view.say(RunTexts::replyTimedOut(cut, replyTimeoutSeconds));
    });
    openPort();
}

void TerminalRun::receive(const QString &path)
{
    m_job = Job::Receive;
    m_path = path;
    m_clock.start();
    if (const Result<> suitable = ListSaver::checkTarget(path); !suitable) {
        m_view.say(suitable.failure().message());
        endWith(ExitStatus::FileNotWritten);
        return;
    }
    openPort();
}

void TerminalRun::openPort()
{
    if (const Result<> chosen = choosePort(); !chosen) {
        m_view.say(chosen.failure().message());
        endWith(ExitStatus::PortFailed);
        return;
    }
    // Only the first opening is this run's: a reopening is the watcher's business.
    connect(&m_port, &SerialPort::openFinished, this, &TerminalRun::onOpened,
            Qt::SingleShotConnection);
    m_port.open();
}

void TerminalRun::onOpened(const Result<> &outcome)
{
    if (hasEnded())
        return;
    // The device the run opened, or tried to, as it was named then: the map may change
    // before the report (it is read only once the opening has checked it).
    m_device = m_port.deviceName();
    if (!outcome) {
        m_view.say(outcome.failure().message());
        endWith(ExitStatus::PortFailed);
        return;
    }
    if (m_job == Job::Send) {
        // What the line brought at the connection is no reply to this list.
        m_port.discardReceived();
        m_transfer.send(*m_list);
        return;
    }
    m_view.note(RunTexts::waitingForUpload(m_port.label()));
    m_watcher = std::make_unique<PortWatcher>(m_port);
    connect(m_watcher.get(), &PortWatcher::reopened, this, [this] {
        m_connectionLost = false;
        m_view.note(RunTexts::openAgain(m_port.label()));
    });
}

void TerminalRun::onConnectionLost(TransferMode interrupted)
{
    m_connectionLost = true;
    m_lostWhile = interrupted;
}

void TerminalRun::onPortLost()
{
    if (m_job != Job::Receive || hasEnded())
        return;
    // A device lost while no upload runs is waited for, as a receive alone waits.
    if (m_lostWhile == TransferMode::Idle)
        m_view.note(RunTexts::waitingForDevice());
    else
        endWith(ExitStatus::ConnectionLost);
}

void TerminalRun::onDownloadEnded(const Result<> &outcome)
{
    if (m_job != Job::Send || hasEnded())
        return;
    if (outcome) {
        endWith(ExitStatus::Success);
        return;
    }
    switch (outcome.failure().kind()) {
    case FailureKind::LineLost:
        endWith(ExitStatus::ConnectionLost);
        return;
    case FailureKind::Abandoned:
        endWith(ExitStatus::SignalBase);
        return;
    default:
        break;
    }
    endWith(m_connectionLost ? ExitStatus::ConnectionLost : ExitStatus::TransferFailed);
}

void TerminalRun::onUploadFinished(bool captured)
{
    if (m_job != Job::Receive || hasEnded())
        return;
    if (!captured) {
        endWith(ExitStatus::TransferFailed);
        return;
    }
    const QByteArray &text = m_transfer.displayText();
    if (!RunTexts::holdsRecords(text)) {
        m_view.say(RunTexts::uploadHeldNoRecords(m_path));
        endWith(ExitStatus::TransferFailed);
        return;
    }
    m_records = RunTexts::recordCount(text);
    if (const Result<> saved = ListSaver::save(m_path, text); !saved) {
        m_view.say(saved.failure().message());
        endWith(ExitStatus::FileNotWritten);
        return;
    }
    endWith(ExitStatus::Success);
}

void TerminalRun::endWait(int waitSeconds)
{
    if (hasEnded())
        return;
    if (m_connectionLost) {
        m_view.say(RunTexts::deviceNotBackWithin(m_port.label(), waitSeconds));
        endWith(ExitStatus::ConnectionLost);
        return;
    }
    if (m_port.isOpening()) {
        m_port.close();
        m_view.say(RunTexts::notOpenWithin(m_port.label(), waitSeconds));
        endWith(ExitStatus::NoUpload);
        return;
    }
    m_view.say(RunTexts::noUploadWithin(m_transfer.state().mode() == TransferMode::Uploading,
                                        waitSeconds));
    endWith(ExitStatus::NoUpload);
}

void TerminalRun::stopForSignal()
{
    if (m_watcher)
        m_watcher->stop();
    m_port.closeAtOnce();
    m_transfer.abandon();
    if (!hasEnded())
        endWith(ExitStatus::SignalBase);
}

void TerminalRun::closePort()
{
    if (m_watcher)
        m_watcher->stop();
    m_port.close();
}

void TerminalRun::endWith(ExitStatus status)
{
    m_status = status;
    m_seconds = double(m_clock.elapsed()) / 1000.0;
    // Its report is fixed now: nothing that comes on its line later (another upload, a
    // pulled cable) is this run's, so the line is let go, and a watcher looking for its
    // device stops.
    closePort();
    // Told on the next turn, after whatever the transfer says in this one (its message
    // of the outcome may follow the signal that ended the run).
    m_endTurn.start();
}
