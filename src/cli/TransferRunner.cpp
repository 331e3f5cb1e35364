#include "TransferRunner.h"

#include "CommandRunner.h"
#include "ProgressLine.h"
#include "RunReport.h"
#include "RunTexts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether anything stands at path, a link to nothing included.
bool taken(const QFileInfo &path)
{
    return path.exists() || path.isSymLink();
}

} // namespace

TransferRunner::TransferRunner(CommandLineRequest request, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_single(m_request.ports.size() <= 1),
      m_view(m_request.quiet)
{
    connect(&m_quitSignals, &QuitSignals::quitRequested, this, &TransferRunner::onQuitRequested);
    connect(&m_log, &TrafficLog::writeFailed, this, [this](const QString &message) {
        m_logFailed = true;
        m_view.say(message);
    });
    m_progressPoll.setInterval(ProgressLine::pollMs);
    m_deadline.setSingleShot(true);
}

TransferRunner::~TransferRunner() = default;

void TransferRunner::start()
{
    m_clock.start();
    // The same terminal twice is a usage error like the same number twice, said before
    // anything is opened or written.
    m_sameTerminal = std::make_unique<SameTerminalCheck>(m_request.ports);
    connect(m_sameTerminal.get(), &SameTerminalCheck::done, this, &TransferRunner::onChecked);
    m_sameTerminal->start();
}

void TransferRunner::onChecked(const Result<> &outcome)
{
    m_sameTerminal.release()->deleteLater();
    if (m_signal.has_value()) {
        release(ExitStatus::SignalBase);
        return;
    }
    if (!outcome) {
        emit finished(CommandLine::reportUsageError(outcome.failure().message(), m_request.json));
        return;
    }
    if (const ExitStatus status = begin(); status != ExitStatus::Success)
        release(status);
}

ExitStatus TransferRunner::begin()
{
    if (!m_request.logPath.isEmpty()) {
        if (const Result<> opened = m_log.open(m_request.logPath); !opened) {
            m_view.say(opened.failure().message());
            return ExitStatus::FileNotWritten;
        }
    }
    const ExitStatus ready = isSend() ? checkList() : prepareFolder();
    if (ready != ExitStatus::Success)
        return ready;
    if (const ExitStatus enough = checkOpenFileLimit(); enough != ExitStatus::Success)
        return enough;
    startRuns();
    return ExitStatus::Success;
}

ExitStatus TransferRunner::checkOpenFileLimit()
{
    // A terminal holds its device or connection and a lock file, and a receive a watch
    // on the device and its kept copy besides; a few more come and go (a settings
    // file read, OUT written). Run out of them half-way, terminals would fail one by one
    // as ports "in use": the run is refused before any terminal instead.
    constexpr qint64 perTerminalSending = 3;
    constexpr qint64 perTerminalReceiving = 6;
    constexpr qint64 spare = 16;
    const qint64 openNow = QDir(QStringLiteral("/proc/self/fd")).count();
    const qint64 needed =
        openNow + spare +
        qint64(m_request.ports.size()) * (isSend() ? perTerminalSending : perTerminalReceiving);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        rlim_t(needed) <= limit.rlim_cur)
        return ExitStatus::Success;
    // The soft limit is ours to raise as far as the hard one.
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? rlim_t(needed) : std::min(limit.rlim_max, rlim_t(needed));
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0 && rlim_t(needed) <= limit.rlim_cur)
        return ExitStatus::Success;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    m_view.say(QStringLiteral("%1 terminals need about %2 open files, and this program may have "
                              "only %3: raise the limit (ulimit -n %2) or give fewer terminals "
                              "at once. No terminal was touched.")
                   .arg(m_request.ports.size())
                   .arg(needed)
                   .arg(qint64(limit.rlim_cur)));
    return ExitStatus::PortFailed;
}

ExitStatus TransferRunner::checkList()
{
    // The list is read and checked once: a list refused never touches a port.
    if (m_request.file.isEmpty()) {
        m_view.say(RunTexts::noListChosen());
        return ExitStatus::ListRejected;
    }
    Result<ListParseResult> list = CommandRunner::checkedList(m_request.file, m_request.allowEmpty);
    if (!list) {
        m_view.say(list.failure().message());
        return ExitStatus::ListRejected;
    }
    m_list = std::move(list.value());
    return ExitStatus::Success;
}

ExitStatus TransferRunner::prepareFolder()
{
    if (m_single)
        return ExitStatus::Success;
    // OUT is a folder of uploads, one file a terminal, made for the user alone.
    const QString &folder = m_request.file;
    const QFileInfo info(folder);
    if (info.isSymLink() && !info.exists()) {
        m_view.say(QStringLiteral("\"%1\" is a link to \"%2\", which does not exist: receive "
                                  "from many terminals writes each upload into the folder OUT.")
                       .arg(folder, info.symLinkTarget()));
        return ExitStatus::FileNotWritten;
    }
    if (info.exists() && !info.isDir()) {
        m_view.say(QStringLiteral("\"%1\" is not a folder: receive from many terminals writes "
                                  "each upload into the folder OUT.")
                       .arg(folder));
        return ExitStatus::FileNotWritten;
    }
    if (!info.exists() && ::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
        m_view.say(QStringLiteral("The folder \"%1\" could not be made: %2.")
                       .arg(folder, qt_error_string(errno)));
        return ExitStatus::FileNotWritten;
    }
    return moveEarlierUploadsAside();
}

ExitStatus TransferRunner::moveEarlierUploadsAside()
{
    // After the run OUT/<port>.txt is this run's upload or nothing: a script that takes
    // OUT/*.txt must never import an earlier day's upload again. Moved, not removed, so
    // that no upload is lost.
    const QDir out(m_request.file);
    for (const QString &port : m_request.ports) {
        const QString path = out.filePath(uploadFileName(port));
        const QFileInfo earlier(path);
        if (!taken(earlier))
            continue;
        const QDateTime when = earlier.lastModified().isValid() ? earlier.lastModified()
                                                                : QDateTime::currentDateTime();
        const QString stem =
            path + QLatin1Char('.') + when.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
        QString aside = stem;
        for (int n = 2; taken(QFileInfo(aside)); ++n)
            aside = stem + QStringLiteral("_%1").arg(n);
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) !=
            0) {
            m_view.say(QStringLiteral("\"%1\" is from an earlier run and could not be moved aside: "
                                      "%2.")
                           .arg(path, qt_error_string(errno)));
            return ExitStatus::FileNotWritten;
        }
        m_view.note(QStringLiteral("\"%1\" is from an earlier run: moved aside to \"%2\".")
                        .arg(path, aside));
    }
    return ExitStatus::Success;
}

QString TransferRunner::uploadFileName(const QString &port)
{
    return TerminalRun::fileStem(port) + QStringLiteral(".txt");
}

void TransferRunner::startRuns()
{
    const QStringList ports = m_single ? QStringList{m_request.portText} : m_request.ports;
    for (const QString &port : ports) {
        ConsoleView *view = &m_view;
        if (!m_single) {
            m_terminalViews.push_back(std::make_unique<ConsoleView>(
                m_request.quiet, TerminalRun::name(port) + QStringLiteral(": ")));
            view = m_terminalViews.back().get();
        }
        auto run = std::make_unique<TerminalRun>(port, m_request.settingsText, *view);
        if (m_log.isOpen())
            run->logTo(m_log, m_single ? QByteArray() : TerminalRun::name(port).toUtf8());
        const TerminalRun &added = *run;
        connect(run.get(), &TerminalRun::ended, this, [this, &added] { onRunEnded(added); });
        // A complaint that is no terminal's own, such as a bad keep rule, is said once
        // however many terminals meet it.
        connect(run.get(), &TerminalRun::keepFailed, this, [this, view](const QString &message) {
            if (m_keepComplaints.contains(message))
                return;
            m_keepComplaints.insert(message);
            view->warn(message);
        });
        m_runs.push_back(std::move(run));
    }
    if (isSend()) {
        showProgress();
        for (const auto &run : m_runs)
            run->send(*m_list, m_request.replyTimeoutSeconds);
        return;
    }
    // --wait: every terminal still waiting then ends, as one alone would.
    if (m_request.waitSeconds) {
        m_deadline.callOnTimeout(this, [this] {
            for (const auto &run : m_runs)
                run->endWait(*m_request.waitSeconds);
        });
        m_deadline.start(std::chrono::seconds(*m_request.waitSeconds));
    }
    const QDir out(m_request.file);
    for (const auto &run : m_runs) {
        run->receive(m_single ? m_request.file : out.filePath(uploadFileName(run->portText())));
    }
}

void TransferRunner::showProgress()
{
    const bool onTerminal = ::isatty(STDERR_FILENO) == 1;
    // Many terminals share one line, which only a terminal can redraw; one terminal alone
    // also prints a line at each quarter where nothing is redrawn (a log, a pipe).
    if (m_request.quiet || (!m_single && !onTerminal))
        return;
    m_progress =
        std::make_unique<ProgressLine>(m_list->recordCount() * qint64(m_runs.size()), onTerminal);
    if (m_single) {
        const TerminalRun &run = *m_runs.front();
        m_progressPoll.callOnTimeout(this, [this, &run] {
            if (m_listGoingOut)
                m_progress->update(run.records());
        });
        // A failure's message clears the count, which it no longer means.
        m_view.setBeforeMessage([this, &run] {
            if (m_listGoingOut && run.isDownloading())
                m_progress->update(run.records());
            m_listGoingOut = false;
            m_progress->finish();
        });
    } else {
        // The records acknowledged by all the terminals together; every message ends the
        // line first, so that no message runs into it.
        m_progressPoll.callOnTimeout(this, &TransferRunner::drawProgress);
        const auto makeRoom = [this] { m_progress->finish(); };
        m_view.setBeforeMessage(makeRoom);
        for (const auto &view : m_terminalViews)
            view->setBeforeMessage(makeRoom);
    }
    m_progressPoll.start();
}

void TransferRunner::onRunEnded(const TerminalRun &run)
{
    // Quiet holds a terminal's lines back until it is known to have failed; a signal
    // ends every terminal without a word.
    if (!m_single && run.status() != ExitStatus::Success && !m_signal)
        run.view().printHeldMessages();
    if (++m_ended < m_runs.size() || m_releasing)
        return;
    m_progressPoll.stop();
    if (m_progress) {
        // Where the count ended, which the last poll may not have seen.
        if (!m_single)
            drawProgress();
        m_progress->finish();
        m_view.setBeforeMessage({});
        for (const auto &view : m_terminalViews)
            view->setBeforeMessage({});
    }
    m_deadline.stop();
    release(m_single ? run.status() : summarize());
}

void TransferRunner::drawProgress()
{
    // A terminal that failed leaves the count and its total, so that the line still ends
    // at its end.
    qint64 acknowledged = 0;
    qint64 going = 0;
    for (const auto &run : m_runs) {
        if (run->hasEnded() && run->status() != ExitStatus::Success)
            continue;
        acknowledged += run->records();
        ++going;
    }
    m_progress->setTotal(m_list->recordCount() * going);
    m_progress->update(acknowledged);
}

ExitStatus TransferRunner::summarize()
{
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
    const QString summary =
        QStringLiteral("%1 of %2 terminals %3")
            .arg(succeeded)
            .arg(m_runs.size())
            .arg(isSend() ? QStringLiteral("took the list") : QStringLiteral("uploaded"));
    if (failures.isEmpty()) {
        m_view.note(summary + QLatin1Char('.'));
        return ExitStatus::Success;
    }
    // Each failure was said on its own line already: the summary names the first few,
    // so that a run on hundreds of terminals does not end on a line of hundreds.
    QStringList named = failures.mid(0, mostFailuresNamed);
    if (failures.size() > mostFailuresNamed)
        named += QStringLiteral("and %1 more").arg(failures.size() - mostFailuresNamed);
    m_view.warn(summary + QStringLiteral("; ") + named.join(QStringLiteral("; ")));
    return ExitStatus::SomeTerminalsFailed;
}

void TransferRunner::release(ExitStatus status)
{
    m_releasing = true;
    m_status = status;
    const auto anyClosing = [this] {
        return std::any_of(m_runs.begin(), m_runs.end(),
                           [](const auto &run) { return run->isClosing(); });
    };
    for (const auto &run : m_runs) {
        run->closePort();
        connect(run.get(), &TerminalRun::released, this, [this, anyClosing] {
            if (!anyClosing())
                conclude();
        });
    }
    // Bytes a line had no room for yet go out before the program ends; after a signal
    // nothing more does.
    if (!anyClosing() || m_signal)
        conclude();
}

void TransferRunner::conclude()
{
    if (m_concluded)
        return;
    m_concluded = true;
    // An upload given up (a signal, --wait) is kept as far as it came, and every copy is
    // on disk before the program ends.
    for (const auto &run : m_runs)
        run->keepUnfinishedCapture();
    // A log the user asked for and did not get is a failure, though never one that stops
    // a transfer half-way: it is told once every terminal is done with.
    m_log.flush();
    ExitStatus status = m_status;
    if (status == ExitStatus::Success && m_logFailed)
        status = ExitStatus::FileNotWritten;
    const int code = m_signal ? exitCode(ExitStatus::SignalBase) + *m_signal : exitCode(status);
    if (status != ExitStatus::Success && !m_signal)
        m_view.printHeldMessages();
    printReport(code);
    emit finished(code);
}

void TransferRunner::printReport(int code) const
{
    if (!m_request.json)
        return;
    const double seconds = double(m_clock.elapsed()) / 1000.0;
    if (m_single) {
        const TerminalRun *run = m_runs.empty() ? nullptr : m_runs.front().get();
        RunReport::print(code,
                         {TerminalReport{m_request.portText, run ? run->device() : QString(), code,
                                         run ? run->records() : 0, seconds, m_view.lastMessage()}});
        return;
    }
    QList<TerminalReport> reports;
    for (const QString &port : m_request.ports) {
        const auto found = std::find_if(m_runs.begin(), m_runs.end(),
                                        [&](const auto &run) { return run->portText() == port; });
        // A terminal never started shares the whole command's fate (a list refused).
        if (found == m_runs.end()) {
            reports += TerminalReport{port, QString(), code, 0, 0, m_view.lastMessage()};
            continue;
        }
        const TerminalRun &run = **found;
        const int runCode =
            run.status() == ExitStatus::SignalBase && m_signal ? code : exitCode(run.status());
        reports += TerminalReport{port,          run.device(),  runCode,
                                  run.records(), run.seconds(), run.message()};
    }
    RunReport::print(code, reports);
}

void TransferRunner::onQuitRequested(int signalNumber)
{
    // Nothing more goes to any port: each closes now, and a download waiting for a reply
    // returns without writing.
    m_signal = signalNumber;
    for (const auto &run : m_runs)
        run->stopForSignal();
    // Ports that were still letting their last bytes out are let go now; a run that
    // was still looking names up ends without a terminal touched.
    if (m_releasing)
        conclude();
    else if (m_sameTerminal) {
        m_sameTerminal.reset();
        release(ExitStatus::SignalBase);
    }
}
