#pragma once

#include "CommandLine.h"
#include "ConsoleView.h"
#include "ExitStatus.h"
#include "TerminalRun.h"
#include "base/QuitSignals.h"
#include "transfer/TrafficLog.h"

#include <QEventLoop>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// send and receive on many terminals at once, from one event loop: a TerminalRun for
// each port, every one paced by its own terminal, none waiting for another. The list is
// read and checked once; receive writes each upload to OUT/<port>.txt. As each terminal
// ends, its lines say how; a summary follows, and the exit status is 0 only when every
// terminal succeeded.
class FleetRunner : public QObject
{
    Q_OBJECT

public:
    explicit FleetRunner(CommandLineRequest request, QObject *parent = nullptr);

    // Runs the command and returns the program's exit status.
    int run();

private:
    ExitStatus runCommand();
    ExitStatus send();
    ExitStatus receive();
    void startRuns(const std::function<void(TerminalRun &)> &start);
    void onRunEnded(TerminalRun &run);
    ExitStatus summarize();
    void releaseAll();
    void onQuitRequested(int signalNumber);

    const CommandLineRequest m_request;
    ConsoleView m_view;
    TrafficLog m_log;
    // The log lost a line: a run that otherwise succeeded fails.
    bool m_logFailed = false;
    QuitSignals m_quitSignals;
    QEventLoop m_waiting;
    std::vector<std::unique_ptr<TerminalRun>> m_runs;
    std::size_t m_ended = 0; // runs that told their end
    std::optional<int> m_signal;
};
