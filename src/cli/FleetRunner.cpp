/*
 * Runs one send or receive on every port of the request at once, each port driven by its own
 * TerminalRun and all of them served by one event loop. run() calls runCommand(), which opens the
 * optional traffic log and branches to send() or receive(). Those two set up what the runs share
 * (the checked list, a progress line, a deadline), start every run through startRuns(), and block
 * in m_waiting until each run has emitted ended or a quit signal arrives. summarize() folds the
 * runs' statuses into one ExitStatus. releaseAll() then waits for ports still closing, and run()
 * settles the exit code and prints the optional JSON report. The one m_waiting loop serves both
 * waits; onRunEnded, the released handlers and onQuitRequested each end it.
 */
#include "FleetRunner.h"

#include "ProgressLine.h"
#include "RunReport.h"
#include "RunTexts.h"
#include "transfer/ListFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// m_view reads m_request.quiet, so m_request must be built first; the member order in the header
// makes it so.
FleetRunner::FleetRunner(CommandLineRequest request, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_view(m_request.quiet)
{
    // A quit signal can come during either wait; onQuitRequested records it and ends that wait.
    connect(&m_quitSignals, &QuitSignals::quitRequested, this, &FleetRunner::onQuitRequested);
    // A failed log write is said at once but only remembered here; run() turns an otherwise
    // successful command into FileNotWritten once everything else is done.
    connect(&m_log, &TrafficLog::writeFailed, this, [this](const QString &message) {
        m_logFailed = true;
        m_view.say(message);
    });
}

int FleetRunner::run()
{
    ExitStatus status = runCommand();
    // Ports are closed and waited for whatever the command returned, even after an early refusal,
    // when m_runs is empty and nothing is waited for.
    releaseAll();
    // An upload given up (a signal, --wait) is kept as far as it came.
    for (const auto &run : m_runs)
        run->keepUnfinishedCapture();
    // A log that could not be written fails a run that otherwise succeeded, once every
    // terminal is done with.
    m_log.flush();
    if (status == ExitStatus::Success && m_logFailed)
        status = ExitStatus::FileNotWritten;
    // A signal overrides every status: SIGINT (2) gives 128 + 2 = 130, SIGTERM (15) gives 143.
    const int code = m_signal ? exitCode(ExitStatus::SignalBase) + *m_signal : exitCode(status);
    // After a signal, held messages stay held: the command was stopped, not failed.
    if (status != ExitStatus::Success && !m_signal)
        m_view.printHeldMessages();

    if (m_request.json) {
        QList<TerminalReport> reports;
        // Entries follow the order the ports were given, not the order the runs ended.
        for (const QString &port : m_request.ports) {
            const auto found = std::find_if(m_runs.begin(), m_runs.end(), [&](const auto &run) {
                return run->portText() == port;
            });
            // A terminal never started shares the whole command's fate (a list refused).
            if (found == m_runs.end()) {
                reports += TerminalReport{port, QString(), code, 0, 0, m_view.lastMessage()};
                continue;
            }
            const TerminalRun &run = **found;
            // A run stopped by the signal takes the command's code (143 after SIGTERM, rather than
            // 128); a run that had already ended on its own keeps its own status.
            const int runCode =
                run.status() == ExitStatus::SignalBase && m_signal ? code : exitCode(run.status());
            reports += TerminalReport{port,          run.device(),  runCode,
                                      run.records(), run.seconds(), run.message()};
        }
        RunReport::print(code, reports);
    }
    return code;
}

ExitStatus FleetRunner::runCommand()
{
    if (!m_request.logPath.isEmpty()) {
        // The log is opened before any terminal starts, so a log that cannot be opened stops the
        // command before any port is touched.
        if (const Result<> opened = m_log.open(m_request.logPath); !opened) {
            m_view.say(opened.failure().message());
            return ExitStatus::FileNotWritten;
        }
    }
    if (m_request.command == CommandLineRequest::Command::Send)
        return send();
    return receive();
}

ExitStatus FleetRunner::send()
{
    // The list is read and checked once: a list refused goes to no terminal.
    if (m_request.file.isEmpty()) {
        m_view.say(RunTexts::noListChosen());
        return ExitStatus::ListRejected;
    }
    const Result<ListParseResult> list = ListFile::load(m_request.file);
    if (!list) {
        m_view.say(list.failure().message());
        return ExitStatus::ListRejected;
    }
    // With --allow-empty a list of zero records still goes out to every terminal.
    if (list->recordCount() == 0 && !m_request.allowEmpty) {
        m_view.say(RunTexts::emptyList(m_request.file));
        return ExitStatus::ListRejected;
    }
    // On a terminal, one line shows the records acknowledged by all the terminals
    // together; every message ends it first, so that no message runs into it.
    std::unique_ptr<ProgressLine> progress;
    QTimer progressPoll;
    // The redrawn line is only for a person watching: quiet or a redirected standard error gets
    // none.
    if (!m_request.quiet && ::isatty(STDERR_FILENO) == 1) {
        progress = std::make_unique<ProgressLine>(
            list->recordCount() * qint64(m_request.ports.size()), true);
        // These lambdas hold progress by reference; they are cleared further down, before progress
        // leaves scope.
        m_view.setBeforeMessage([&progress] { progress->finish(); });
        progressPoll.setInterval(ProgressLine::pollMs);
        progressPoll.callOnTimeout(this, [this, &progress] {
            // A run that has ended in failure counts 0, so its partly acknowledged records do not
            // show as done; running or successful runs add their records.
            qint64 acknowledged = 0;
            for (const auto &run : m_runs)
                acknowledged +=
                    run->hasEnded() && run->status() != ExitStatus::Success ? 0 : run->records();
            progress->update(acknowledged);
        });
        progressPoll.start();
    }
    // startRuns returns only when every run has ended or a signal came, so progress and the poll
    // timer outlive all the runs' work.
    startRuns([&](TerminalRun &run) {
        if (progress)
            run.setBeforeMessage([&progress] { progress->finish(); });
        run.send(*list, m_request.replyTimeoutSeconds);
    });
    progressPoll.stop();
    if (progress) {
        progress->finish();
        m_view.setBeforeMessage({});
        for (const auto &run : m_runs)
            run->setBeforeMessage({});
    }
    return summarize();
}

ExitStatus FleetRunner::receive()
{
    // OUT is a folder of uploads, one file a terminal, made for the user alone.
    const QString &folder = m_request.file;
    // OUT may already exist as a folder; if it exists as anything else, the command is refused
    // before any port is opened.
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        m_view.say(QStringLiteral("\"%1\" is not a folder: receive from many terminals writes "
                                  "each upload into the folder OUT.")
                       .arg(folder));
        return ExitStatus::FileNotWritten;
    }
    // mkdir makes only the last part of the path, owner-only (S_IRWXU); a missing parent folder
    // fails here, with errno's text in the message.
    if (!info.exists() && ::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
        m_view.say(QStringLiteral("The folder \"%1\" could not be made: %2.")
                       .arg(folder, qt_error_string(errno)));
        return ExitStatus::FileNotWritten;
    }

    // --wait bounds the whole command: every terminal still waiting then ends.
    QTimer deadline;
    deadline.setSingleShot(true);
    // When the deadline fires, every run is given up, each told the --wait seconds.
    deadline.callOnTimeout(this, [this] {
        for (const auto &run : m_runs)
            run->giveUp(*m_request.waitSeconds);
    });
    // Without --wait the timer never starts, and the command waits until each terminal ends or a
    // signal comes.
    if (m_request.waitSeconds)
        deadline.start(std::chrono::seconds(*m_request.waitSeconds));
    const QDir out(folder);
    startRuns([&](TerminalRun &run) {
        // Each terminal writes to its own file, named from its port text plus ".txt".
        run.receive(out.filePath(TerminalRun::fileStem(run.portText()) + QStringLiteral(".txt")));
    });
    deadline.stop();
    return summarize();
}

// Every run is built and connected before any is started, so a run that ends inside its start is
// counted against the final number of runs.
void FleetRunner::startRuns(const std::function<void(TerminalRun &)> &start)
{
    for (const QString &port : m_request.ports) {
        auto run = std::make_unique<TerminalRun>(port, m_request.settingsText, m_request.quiet);
        if (m_log.isOpen())
            run->logTo(m_log);
        TerminalRun &added = *run;
        // The reference stays valid: the vector moves the owning pointers, never the TerminalRun
        // objects.
        connect(&added, &TerminalRun::ended, this, [this, &added] { onRunEnded(added); });
        m_runs.push_back(std::move(run));
    }
    for (const auto &run : m_runs)
        start(*run);
    // If every run already ended while starting, or a signal came, there is nothing to wait for
    // and exec would never be quit.
    if (m_ended < m_runs.size() && !m_signal)
        m_waiting.exec();
}

void FleetRunner::onRunEnded(TerminalRun &run)
{
    // Quiet holds a terminal's lines back until it is known to have failed; a signal
    // ends every terminal without a word.
    if (run.status() != ExitStatus::Success && !m_signal)
        run.printHeldMessages();
    // The last run to end ends the wait in startRuns.
    if (++m_ended == m_runs.size())
        m_waiting.quit();
}

ExitStatus FleetRunner::summarize()
{
    // run() turns SignalBase into 128 plus the signal number.
    if (m_signal)
        return ExitStatus::SignalBase;
    qsizetype succeeded = 0;
    QStringList failures;
    for (const auto &run : m_runs) {
        if (run->status() == ExitStatus::Success)
            ++succeeded;
        else
            failures +=
                QStringLiteral("%1: %2").arg(TerminalRun::name(run->portText()), run->message());
    }
    // Reads, for instance, "2 of 3 terminals took the list", followed by each failed terminal's
    // name and message, joined by "; ".
    QString summary = QStringLiteral("%1 of %2 terminals %3")
                          .arg(succeeded)
                          .arg(m_runs.size())
                          .arg(m_request.command == CommandLineRequest::Command::Send
                                   ? QStringLiteral("took the list")
                                   : QStringLiteral("uploaded"));
    if (failures.isEmpty()) {
        // Full success goes through note(), which quiet drops; any failure goes through warn(),
        // which quiet still prints.
        m_view.note(summary + QLatin1Char('.'));
        return ExitStatus::Success;
    }
    m_view.warn(summary + QStringLiteral("; ") + failures.join(QStringLiteral("; ")));
    return ExitStatus::SomeTerminalsFailed;
}

void FleetRunner::releaseAll()
{
    const auto anyClosing = [this] {
        return std::any_of(m_runs.begin(), m_runs.end(),
                           [](const auto &run) { return run->isClosing(); });
    };
    // Each released signal ends the wait only once no run is still closing.
    for (const auto &run : m_runs) {
        run->close();
        connect(run.get(), &TerminalRun::released, &m_waiting, [this, anyClosing] {
            if (!anyClosing())
                m_waiting.quit();
        });
    }
    // Bytes a line had no room for yet go out before the program ends.
    if (anyClosing() && !m_signal)
        m_waiting.exec();
}

// The signal number is kept for the exit code; every run is abandoned, and whichever wait is
// running ends. startRuns and releaseAll check m_signal, so a signal that comes before their wait
// skips it.
void FleetRunner::onQuitRequested(int signalNumber)
{
    m_signal = signalNumber;
    for (const auto &run : m_runs)
        run->abandon();
    m_waiting.quit();
}
