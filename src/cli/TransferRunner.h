#pragma once

#include "CommandLine.h"
#include "ConsoleView.h"
#include "ExitStatus.h"
#include "SameTerminalCheck.h"
#include "TerminalRun.h"
#include "base/QuitSignals.h"
#include "transfer/ListParser.h"
#include "transfer/TrafficLog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class ProgressLine;

// send and receive, on one terminal or on many at once: a TerminalRun for each port,
// every one paced by its own terminal, none waiting for another, all on the
// application's event loop. The list is read and checked once. A run of one speaks as
// the terminal alone (no port before its lines, OUT a file, no summary); a run of many
// names the port in every line, writes each upload to OUT/<port>.txt and ends with a
// summary, its exit status 0 only when every terminal succeeded.
class TransferRunner : public QObject
{
    Q_OBJECT

public:
    // The summary of a run on many terminals names this many failures, and counts the
    // rest.
    static constexpr qsizetype mostFailuresNamed = 10;

    explicit TransferRunner(CommandLineRequest request, QObject *parent = nullptr);
    ~TransferRunner() override;

    // Starts the command and returns; finished() tells its end.
    void start();

signals:
    // Every port is let go, every copy is on disk and the report is printed.
    void finished(int exitStatus);

private:
    void onChecked(const Result<> &outcome);
    // What must hold before any terminal is touched; Success when the runs started.
    ExitStatus begin();
    ExitStatus checkList();
    ExitStatus prepareFolder();
    ExitStatus moveEarlierUploadsAside();
    // Enough open files for every terminal, the limit raised as far as it may be.
    ExitStatus checkOpenFileLimit();
    // OUT/<port>.txt's name.
    static QString uploadFileName(const QString &port);
    void startRuns();
    void showProgress();
    // Many terminals: the records acknowledged by all of them together.
    void drawProgress();
    void onRunEnded(const TerminalRun &run);
    ExitStatus summarize();
    // Lets every port go, then concludes with status.
    void release(ExitStatus status);
    void conclude();
    void printReport(int code) const;
    void onQuitRequested(int signalNumber);
    bool isSend() const { return m_request.command == CommandLineRequest::Command::Send; }

    const CommandLineRequest m_request;
    // One terminal alone: its view is the command's own.
    const bool m_single;
    // Looks the ports' names up before anything else.
    std::unique_ptr<SameTerminalCheck> m_sameTerminal;
    ConsoleView m_view;
    std::vector<std::unique_ptr<ConsoleView>> m_terminalViews;
    std::vector<std::unique_ptr<TerminalRun>> m_runs;
    std::size_t m_ended = 0;
    TrafficLog m_log;
    // The log lost a line: a run that otherwise succeeded fails.
    bool m_logFailed = false;
    QuitSignals m_quitSignals;
    std::optional<int> m_signal;
    std::optional<ListParseResult> m_list;
    std::unique_ptr<ProgressLine> m_progress;
    QTimer m_progressPoll;
    // One terminal: the count means acknowledged records only while the list goes out;
    // a failure's message ends it.
    bool m_listGoingOut = true;
    // receive --wait: bounds the whole command, the opening of a slow server included.
    QTimer m_deadline;
    QElapsedTimer m_clock;
    QSet<QString> m_keepComplaints;
    ExitStatus m_status = ExitStatus::Success;
    bool m_releasing = false;
    bool m_concluded = false;
};
