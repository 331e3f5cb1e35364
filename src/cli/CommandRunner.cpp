#include "CommandRunner.h"

#include "PortsCommand.h"
#include "ProgressLine.h"
#include "RunReport.h"
#include "RunTexts.h"
#include "serial/PortAddress.h"
#include "serial/PortNumber.h"
#include "serial/PortWatcher.h"
#include "transfer/KeptUploads.h"
#include "transfer/ListFile.h"
#include "transfer/ListSaver.h"

#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

CommandRunner::CommandRunner(CommandLineRequest request, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_view(m_request.quiet)
{
    connect(&m_quitSignals, &QuitSignals::quitRequested, this, &CommandRunner::onQuitRequested);
    connect(&m_log, &TrafficLog::writeFailed, this, [this](const QString &message) {
        m_logFailed = true;
        m_view.say(message);
    });
    connect(&m_transfer, &ListTransfer::keepFailed, this,
            [this](const QString &message) { m_view.warn(message); });
    connect(&m_transfer, &ListTransfer::progress, this,
            [this](qint64 countedOff) { m_records = countedOff; });
    connect(&m_transfer, &ListTransfer::connectionLost, this, [this](TransferMode interrupted) {
        m_connectionLost = true;
        m_waitingForDevice = m_waitThroughLoss && interrupted == TransferMode::Idle;
        if (!m_waitingForDevice)
            m_waiting.quit();
    });
}

int CommandRunner::run()
{
    m_clock.start();
    ExitStatus status = runCommand();
    m_port.close();
    // Bytes the line had no room for yet go out before the program ends; the port lets
    // its device go within its closeDrainMs.
    if (m_port.isClosing()) {
        connect(&m_port, &SerialPort::deviceReleased, &m_waiting, &QEventLoop::quit,
                Qt::SingleShotConnection);
        m_waiting.exec();
    }
    // An upload given up (a signal, --wait) is kept as far as it came, and every copy is
    // on disk before the program ends.
    m_transfer.keepUnfinishedCapture();
    // A log the user asked for and did not get is a failure, though never one that
    // stops a transfer half-way: it is told once the transfer is over.
    m_log.flush();
    if (status == ExitStatus::Success && m_logFailed)
        status = ExitStatus::FileNotWritten;
    if (m_signal) {
        printReport(exitCode(ExitStatus::SignalBase) + *m_signal);
        return exitCode(ExitStatus::SignalBase) + *m_signal;
    }
    if (status != ExitStatus::Success)
        m_view.printHeldMessages();
    printReport(exitCode(status));
    return exitCode(status);
}

void CommandRunner::printReport(int code) const
{
    if (!m_request.json)
        return;
    switch (m_request.command) {
    case CommandLineRequest::Command::Check:
        RunReport::printDocument(RunReport::check(code, m_request.file, m_records,
                                                  code == 0 ? QString() : m_view.lastMessage()));
        return;
    case CommandLineRequest::Command::Ports:
        PortsCommand::printJson(code);
        return;
    case CommandLineRequest::Command::Received:
        RunReport::printDocument(RunReport::received(code, KeptUploads::folder(), m_listing));
        return;
    default:
        break;
    }
    RunReport::print(
        code,
        {TerminalReport{m_request.portText, m_portChosen ? m_port.deviceName() : QString(), code,
                        m_records, double(m_clock.elapsed()) / 1000.0, m_view.lastMessage()}});
}

ExitStatus CommandRunner::runCommand()
{
    if (!m_request.logPath.isEmpty()) {
        if (const Result<> opened = m_log.open(m_request.logPath); !opened) {
            m_view.say(opened.failure().message());
            return ExitStatus::FileNotWritten;
        }
        m_log.attach(m_port);
    }

    switch (m_request.command) {
    case CommandLineRequest::Command::Check:
        return check();
    case CommandLineRequest::Command::Send:
        return send();
    case CommandLineRequest::Command::Receive:
        return receive();
    case CommandLineRequest::Command::Ports:
        return ports();
    case CommandLineRequest::Command::Received:
        return received();
    case CommandLineRequest::Command::Window:
    case CommandLineRequest::Command::Help:
    case CommandLineRequest::Command::Version:
        break;
    }
    return ExitStatus::Usage;
}

ExitStatus CommandRunner::check()
{
    const Result<ListParseResult> list = ListFile::load(m_request.file);
    if (!list) {
        m_view.say(list.failure().message());
        return ExitStatus::ListRejected;
    }
    if (list->recordCount() == 0 && !m_request.allowEmpty) {
        m_view.say(RunTexts::emptyList(m_request.file));
        return ExitStatus::ListRejected;
    }
    const qsizetype count = list->recordCount();
    m_records = count;
    // Quiet means a scheduled job: a list that passes needs no line in its mail.
    if (m_request.quiet || m_request.json)
        return ExitStatus::Success;
    std::printf("%lld %s\n", static_cast<long long>(count), count == 1 ? "record" : "records");
    std::fflush(stdout);
    return ExitStatus::Success;
}

Result<> CommandRunner::openPort(QDeadlineTimer deadline)
{
    if (PortAddress::looksLikeAddress(m_request.portText)) {
        if (Result<> chosen = m_port.setPortAddress(m_request.portText.trimmed()); !chosen)
            return chosen;
    } else {
        const auto number = parsePortNumber(m_request.portText);
        if (!number)
            return number.failure();
        if (Result<> chosen = m_port.setPortNumber(*number); !chosen)
            return chosen;
    }
    m_portChosen = true;
    if (Result<> set = m_port.setSettings(m_request.settingsText); !set)
        return set;
    // A network line takes its time; a signal meanwhile closes the port, which cancels
    // the opening, and ends the wait.
    std::optional<Result<>> opened;
    const auto told =
        connect(&m_port, &SerialPort::openFinished, &m_waiting, [this, &opened](const Result<> &r) {
            opened = r;
            m_waiting.quit();
        });
    QTimer bound;
    bound.setSingleShot(true);
    bool gaveUp = false;
    bound.callOnTimeout(this, [&] {
        gaveUp = true;
        m_port.close();
        m_waiting.quit();
    });
    if (!deadline.isForever())
        bound.start(std::chrono::milliseconds(deadline.remainingTime()));
    m_port.open();
    if (!opened)
        m_waiting.exec();
    disconnect(told);
    if (gaveUp && !opened)
        return Failure(FailureKind::TimedOut, QString());
    if (!opened)
        return Failure(FailureKind::Abandoned, QString());
    return *opened;
}

ExitStatus CommandRunner::send()
{
    // The list first: a list that would be rejected never touches the port.
    if (m_request.file.isEmpty()) {
        m_view.say(RunTexts::noListChosen());
        return ExitStatus::ListRejected;
    }
    const Result<ListParseResult> list = ListFile::load(m_request.file);
    if (!list) {
        m_view.say(list.failure().message());
        return ExitStatus::ListRejected;
    }
    const qint64 total = list->recordCount();
    // Sending nothing but the end marker empties the terminal: only on purpose.
    if (total == 0 && !m_request.allowEmpty) {
        m_view.say(RunTexts::emptyList(m_request.file));
        return ExitStatus::ListRejected;
    }

    if (const Result<> opened = openPort(); !opened) {
        if (m_signal)
            return ExitStatus::SignalBase;
        m_view.say(opened.failure().message());
        return ExitStatus::PortFailed;
    }
    // A reply that came before the first record was written never counts for it: what
    // the line brought at the connection is not the terminal's answer to this list.
    m_port.discardReceived();

    // Nobody is there to press Clear: a time-out of the terminal, or a terminal that
    // falls silent (switched off, a wrong reply and then nothing), ends the send.
    m_transfer.setUnattended(m_request.replyTimeoutSeconds * 1000);
    const auto timedOutMessage =
        connect(&m_transfer, &ListTransfer::replyTimedOut, this, [this](bool uploadCut) {
            m_view.say(RunTexts::replyTimedOut(uploadCut, m_request.replyTimeoutSeconds));
        });

    // The transfer tells the count as it changes; the line is redrawn at most once a
    // poll, which is all a reader can follow.
    std::unique_ptr<ProgressLine> progress;
    QTimer progressPoll;
    qint64 countedOff = 0;
    bool listGoingOut = true;
    const auto progressCount = connect(&m_transfer, &ListTransfer::progress, this,
                                       [&](qint64 count) { countedOff = count; });
    if (!m_request.quiet) {
        progress = std::make_unique<ProgressLine>(total, ::isatty(STDERR_FILENO) == 1);
        progressPoll.setInterval(ProgressLine::pollMs);
        progressPoll.callOnTimeout(this, [&] {
            if (listGoingOut)
                progress->update(countedOff);
        });
        progressPoll.start();
        // The count means acknowledged records only while the list goes out: a failure
        // clears it before its message.
        m_view.setBeforeMessage([&] {
            if (listGoingOut && m_transfer.state().mode() == TransferMode::Downloading)
                progress->update(countedOff);
            listGoingOut = false;
            progress->finish();
        });
    }

    std::optional<Result<>> sent;
    QEventLoop ended;
    const auto endedConnection =
        connect(&m_transfer, &ListTransfer::downloadEnded, this, [&](const Result<> &outcome) {
            sent = outcome;
            ended.quit();
        });
    // The list read above goes out: the file is not read a second time.
    m_transfer.send(*list);
    if (!sent)
        ended.exec();

    disconnect(endedConnection);
    disconnect(timedOutMessage);
    disconnect(progressCount);
    progressPoll.stop();
    m_view.setBeforeMessage({});
    if (progress)
        progress->finish();

    if (*sent)
        return ExitStatus::Success;
    switch (sent->failure().kind()) {
    case FailureKind::LineLost:
        return ExitStatus::ConnectionLost;
    case FailureKind::Abandoned:
        return ExitStatus::SignalBase;
    default:
        break;
    }
    return m_connectionLost ? ExitStatus::ConnectionLost : ExitStatus::TransferFailed;
}

ExitStatus CommandRunner::receive()
{
    // --wait bounds the whole command, the opening of a slow server included.
    const QDeadlineTimer waitEnds =
        m_request.waitSeconds ? QDeadlineTimer(std::chrono::seconds(*m_request.waitSeconds))
                              : QDeadlineTimer(QDeadlineTimer::Forever);
    if (const Result<> suitable = ListSaver::checkTarget(m_request.file); !suitable) {
        m_view.say(suitable.failure().message());
        return ExitStatus::FileNotWritten;
    }
    if (const Result<> opened = openPort(waitEnds); !opened) {
        if (m_signal)
            return ExitStatus::SignalBase;
        if (opened.failure().kind() == FailureKind::TimedOut) {
            m_view.say(RunTexts::notOpenWithin(m_port.label(), *m_request.waitSeconds));
            return ExitStatus::NoUpload;
        }
        m_view.say(opened.failure().message());
        return ExitStatus::PortFailed;
    }
    m_view.note(RunTexts::waitingForUpload(m_port.label()));

    // A pulled cable ends an upload under way as a failure; while nothing runs, the
    // port is reopened when its device comes back, and the wait goes on.
    PortWatcher watcher(m_port);
    m_waitThroughLoss = true;
    // Connected after the transfer, so that this follows the message of the loss.
    connect(&m_port, &SerialPort::connectionLost, this, [this] {
        if (m_waitingForDevice)
            m_view.note(RunTexts::waitingForDevice());
    });
    connect(&watcher, &PortWatcher::reopened, this, [this] {
        m_connectionLost = false;
        m_waitingForDevice = false;
        m_view.note(RunTexts::openAgain(m_port.label()));
    });

    std::optional<bool> captured;
    connect(&m_transfer, &ListTransfer::uploadFinished, this, [&](bool list) {
        captured = list;
        m_waiting.quit();
    });
    // The wait has one bound, whatever arrives meanwhile: noise from a wrong speed, or
    // an upload that never ends, must not keep a scheduled job waiting for ever.
    bool gaveUp = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.callOnTimeout(this, [&] {
        gaveUp = true;
        m_waiting.quit();
    });
    if (!waitEnds.isForever())
        deadline.start(std::chrono::milliseconds(std::max<qint64>(0, waitEnds.remainingTime())));

    m_waiting.exec();
    deadline.stop();
    m_waitThroughLoss = false;

    if (m_signal)
        return ExitStatus::SignalBase;
    if (m_connectionLost) {
        if (gaveUp) {
            m_view.say(RunTexts::deviceNotBackWithin(m_port.label(), *m_request.waitSeconds));
        }
        return ExitStatus::ConnectionLost;
    }
    if (gaveUp) {
        m_view.say(RunTexts::noUploadWithin(m_transfer.state().mode() == TransferMode::Uploading,
                                            *m_request.waitSeconds));
        return ExitStatus::NoUpload;
    }
    if (!captured || !*captured)
        return ExitStatus::TransferFailed;
    // The terminal's end code after nothing but line ends: a list with no records, which
    // written out would be a file that check refuses.
    if (!RunTexts::holdsRecords(m_transfer.displayText())) {
        m_view.say(RunTexts::uploadHeldNoRecords(m_request.file));
        return ExitStatus::TransferFailed;
    }

    m_records = RunTexts::recordCount(m_transfer.displayText());
    if (const Result<> saved = ListSaver::save(m_request.file, m_transfer.displayText()); !saved) {
        m_view.say(saved.failure().message());
        return ExitStatus::FileNotWritten;
    }
    return ExitStatus::Success;
}

ExitStatus CommandRunner::ports()
{
    switch (m_request.portsAction) {
    case CommandLineRequest::PortsAction::Map:
        return PortsCommand::map(m_request.mapNumber, m_request.device, m_request.quiet);
    case CommandLineRequest::PortsAction::Unmap:
        return PortsCommand::unmap(m_request.mapNumber, m_request.quiet);
    case CommandLineRequest::PortsAction::List:
        break;
    }
    // With --json the listing is the document printed at the end.
    return PortsCommand::list(m_request.quiet || m_request.json);
}

ExitStatus CommandRunner::received()
{
    m_listing = KeptUploads::list();
    const KeptUploads::Listing &listing = m_listing;
    if (listing.entries.isEmpty() && listing.failures.isEmpty()) {
        m_view.note(QStringLiteral("No upload is kept in \"%1\".").arg(KeptUploads::folder()));
        return ExitStatus::Success;
    }
    // With --json the listing is the document printed at the end.
    const QList<KeptUploads::Entry> &shown =
        m_request.json ? QList<KeptUploads::Entry>() : listing.entries;
    for (const KeptUploads::Entry &entry : shown) {
        const QString records = !entry.records ? QStringLiteral("larger than any upload")
                                : *entry.records == 1
                                    ? QStringLiteral("1 record")
                                    : QStringLiteral("%1 records").arg(*entry.records);
        const QString line =
            QStringLiteral("%1  %2  %3  %4 bytes  %5\n")
                .arg(entry.path, entry.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     records)
                .arg(entry.size)
                .arg(entry.complete ? QStringLiteral("ended well") : QStringLiteral("cut off"));
        std::fputs(line.toLocal8Bit().constData(), stdout);
    }
    std::fflush(stdout);
    // What could not be read is said, and the listing is no success: a copy may be
    // missing from it.
    for (const QString &failure : listing.failures)
        m_view.say(failure);
    return listing.failures.isEmpty() ? ExitStatus::Success : ExitStatus::FileNotWritten;
}

void CommandRunner::onQuitRequested(int signalNumber)
{
    // Nothing more goes to the port: it closes now, and a download waiting for a reply
    // returns without writing.
    m_signal = signalNumber;
    m_port.close();
    m_waiting.quit();
    m_transfer.abandon();
}
