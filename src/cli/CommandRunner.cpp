#include "CommandRunner.h"

#include "PortsCommand.h"
#include "ProgressLine.h"
#include "serial/PortError.h"
#include "serial/PortNumber.h"
#include "serial/PortWatcher.h"
#include "transfer/ListFile.h"
#include "transfer/ListSaver.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// How often the progress line looks at the count while a list goes out.
constexpr int progressPollMs = 50;
// An upload still coming in when --wait runs out is given this long of silence before
// it counts as stalled.
constexpr qint64 uploadQuietMs = 5000;

} // namespace

CommandRunner::CommandRunner(CommandLineRequest request, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_view(m_request.quiet)
{
    connect(&m_quitSignals, &QuitSignals::quitRequested, this, &CommandRunner::onQuitRequested);
    connect(&m_transfer, &ListTransfer::connectionLost, this, [this](TransferMode interrupted) {
        m_connectionLost = true;
        m_waitingForDevice = m_waitThroughLoss && interrupted == TransferMode::Idle;
        if (!m_waitingForDevice)
            m_waiting.quit();
    });
}

int CommandRunner::run()
{
    const ExitStatus status = runCommand();
    m_port.close();
    if (m_signal)
        return exitCode(ExitStatus::SignalBase) + *m_signal;
    if (status != ExitStatus::Success)
        m_view.printHeldMessages();
    return exitCode(status);
}

ExitStatus CommandRunner::runCommand()
{
    if (!m_request.logPath.isEmpty()) {
        if (const QString failure = m_log.open(m_request.logPath); !failure.isEmpty()) {
            m_view.say(QStringLiteral("The traffic log \"%1\" could not be opened: %2.")
                           .arg(m_request.logPath, failure));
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
    case CommandLineRequest::Command::Window:
    case CommandLineRequest::Command::Help:
    case CommandLineRequest::Command::Version:
        break;
    }
    return ExitStatus::Usage;
}

ExitStatus CommandRunner::check()
{
    const ListFile::Loaded file = ListFile::load(m_request.file);
    if (!file.message.isEmpty()) {
        m_view.say(file.message);
        return ExitStatus::ListRejected;
    }
    // The count is the answer, so it goes to the standard output even when quiet.
    const qsizetype count = file.list.recordCount();
    std::printf("%lld %s\n", static_cast<long long>(count), count == 1 ? "record" : "records");
    std::fflush(stdout);
    return ExitStatus::Success;
}

std::optional<QString> CommandRunner::openPort()
{
    const auto number = parsePortNumber(m_request.portText);
    if (const auto *description = std::get_if<QString>(&number))
        return *description;
    try {
        m_port.setPortNumber(std::get<int>(number));
        m_port.setSettings(m_request.settingsText);
        m_port.open();
    } catch (const PortError &error) {
        return error.description();
    }
    return std::nullopt;
}

qint64 CommandRunner::acknowledgedOf(qint64 total) const
{
    return total - qMax<qint64>(0, m_transfer.state().recordsLeft());
}

ExitStatus CommandRunner::send()
{
    // The list first: a list that would be rejected never touches the port.
    if (!m_transfer.readList(m_request.file))
        return ExitStatus::ListRejected;
    const qint64 total = m_transfer.state().recordsLeft();

    if (const auto failure = openPort()) {
        m_view.say(*failure);
        return ExitStatus::PortFailed;
    }

    // After a time-out the window waits for the user's Clear; with nobody to press it,
    // the send ends as Clear would end it.
    const auto clearOnTimeout =
        connect(&m_transfer, &ListTransfer::timedOut, &m_transfer, &ListTransfer::clear);

    std::unique_ptr<ProgressLine> progress;
    QTimer progressPoll;
    if (!m_request.quiet) {
        progress = std::make_unique<ProgressLine>(total, ::isatty(STDERR_FILENO) == 1);
        progressPoll.setInterval(progressPollMs);
        progressPoll.callOnTimeout(this, [&] {
            if (m_transfer.state().mode() == TransferMode::Downloading)
                progress->update(acknowledgedOf(total));
        });
        progressPoll.start();
        // The count means acknowledged records only while the list goes out: a failure
        // clears it before its message.
        m_view.setBeforeMessage([&] {
            if (m_transfer.state().mode() == TransferMode::Downloading)
                progress->update(acknowledgedOf(total));
            progress->finish();
        });
    }

    // The list read above goes out: the file is not read a second time.
    const DownloadOutcome outcome = m_transfer.sendList();

    progressPoll.stop();
    m_view.setBeforeMessage({});
    if (progress)
        progress->finish();
    disconnect(clearOnTimeout);

    switch (outcome) {
    case DownloadOutcome::Sent:
        return ExitStatus::Success;
    case DownloadOutcome::ListRejected:
        return ExitStatus::ListRejected;
    case DownloadOutcome::LineLost:
        return ExitStatus::ConnectionLost;
    case DownloadOutcome::NotStarted:
    case DownloadOutcome::Failed:
    case DownloadOutcome::MemoryFull:
    case DownloadOutcome::Abandoned:
        break;
    }
    return m_connectionLost ? ExitStatus::ConnectionLost : ExitStatus::TransferFailed;
}

ExitStatus CommandRunner::receive()
{
    if (const auto failure = openPort()) {
        m_view.say(*failure);
        return ExitStatus::PortFailed;
    }
    m_view.say(QStringLiteral("Waiting for the terminal to upload on port %1 (%2)...")
                   .arg(m_port.portNumber())
                   .arg(m_port.deviceName()));

    // A pulled cable ends an upload under way as a failure; while nothing runs, the
    // port is reopened when its device comes back, and the wait goes on.
    PortWatcher watcher(m_port);
    m_waitThroughLoss = true;
    // Connected after the transfer, so that this follows the message of the loss.
    connect(&m_port, &SerialPort::connectionLost, this, [this] {
        if (m_waitingForDevice)
            m_view.say(QStringLiteral("Waiting for the device to come back..."));
    });
    connect(&watcher, &PortWatcher::reopened, this, [this] {
        m_connectionLost = false;
        m_waitingForDevice = false;
        m_view.say(QStringLiteral("Port %1 (%2) is open again. Waiting for the terminal to "
                                  "upload...")
                       .arg(m_port.portNumber())
                       .arg(m_port.deviceName()));
    });

    std::optional<bool> captured;
    connect(&m_transfer, &ListTransfer::uploadFinished, this, [&](bool list) {
        captured = list;
        m_waiting.quit();
    });
    QDeadlineTimer lastChunk;
    connect(&m_transfer, &ListTransfer::chunkReceived, this,
            [&lastChunk] { lastChunk = QDeadlineTimer(uploadQuietMs); });

    bool gaveUp = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.callOnTimeout(this, [&] {
        // An upload still coming in is let finish; one that went quiet is not.
        if (m_transfer.state().mode() == TransferMode::Uploading && !lastChunk.hasExpired()) {
            deadline.start(int(qMax<qint64>(1, lastChunk.remainingTime())));
            return;
        }
        gaveUp = true;
        m_waiting.quit();
    });
    if (m_request.waitSeconds)
        deadline.start(*m_request.waitSeconds * 1000);

    m_waiting.exec();
    deadline.stop();
    m_waitThroughLoss = false;

    if (m_signal)
        return ExitStatus::SignalBase;
    if (m_connectionLost) {
        if (gaveUp) {
            m_view.say((*m_request.waitSeconds == 1
                            ? QStringLiteral("The device of port %1 (%2) did not come back within "
                                             "%3 second.")
                            : QStringLiteral("The device of port %1 (%2) did not come back within "
                                             "%3 seconds."))
                           .arg(m_port.portNumber())
                           .arg(m_port.deviceName())
                           .arg(*m_request.waitSeconds));
        }
        return ExitStatus::ConnectionLost;
    }
    if (gaveUp) {
        m_view.say(
            m_transfer.state().mode() == TransferMode::Uploading
                ? QStringLiteral("The upload stopped before its end: nothing was written.")
                : (*m_request.waitSeconds == 1
                       ? QStringLiteral("No upload came from the terminal within %1 second.")
                       : QStringLiteral("No upload came from the terminal within %1 seconds."))
                      .arg(*m_request.waitSeconds));
        return ExitStatus::NoUpload;
    }
    if (!captured || !*captured)
        return ExitStatus::TransferFailed;

    const QString failure = ListSaver::save(m_request.file, m_view.displayText());
    if (!failure.isEmpty()) {
        m_view.say(ListSaver::failureMessage(m_request.file, failure));
        return ExitStatus::FileNotWritten;
    }
    return ExitStatus::Success;
}

ExitStatus CommandRunner::ports()
{
    switch (m_request.portsAction) {
    case CommandLineRequest::PortsAction::Map:
        return PortsCommand::map(m_request.mapNumber, m_request.device);
    case CommandLineRequest::PortsAction::Unmap:
        return PortsCommand::unmap(m_request.mapNumber);
    case CommandLineRequest::PortsAction::List:
        break;
    }
    return PortsCommand::list();
}

void CommandRunner::onQuitRequested(int signalNumber)
{
    // Nothing more goes to the port: it closes now, and a download waiting for a reply
    // returns without writing.
    m_signal = signalNumber;
    m_port.close();
    m_transfer.abandon();
    m_waiting.quit();
}
