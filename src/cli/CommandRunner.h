#pragma once

#include "CommandLine.h"
#include "ConsoleView.h"
#include "ExitStatus.h"
#include "base/QuitSignals.h"
#include "serial/SerialPort.h"
#include "transfer/KeptUploads.h"
#include "transfer/ListTransfer.h"
#include "transfer/TrafficLog.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <optional>

// The program without its window: send, receive or check a list on the same transfer
// core the window drives, with the same rules and messages, and an exit status for
// scripts (ExitStatus).
class CommandRunner : public QObject
{
    Q_OBJECT

public:
    explicit CommandRunner(CommandLineRequest request, QObject *parent = nullptr);

    // Runs the command and returns the program's exit status.
    int run();

private:
    ExitStatus runCommand();
    ExitStatus check();
    ExitStatus send();
    ExitStatus receive();
    ExitStatus ports();
    ExitStatus received();
    // Opens the port as CONNECT does, with the same refusals; stops at the first one.
    // Given a deadline, an opening still under way by then is cancelled (TimedOut).
    Result<> openPort(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    void onQuitRequested(int signalNumber);
    // --json: the one terminal's report, the whole command's status its own.
    void printReport(int code) const;

    const CommandLineRequest m_request;
    ConsoleView m_view;
    SerialPort m_port;
    ListTransfer m_transfer{m_port, m_view};
    TrafficLog m_log;
    // The log lost a line: a run that otherwise succeeded fails.
    bool m_logFailed = false;
    QuitSignals m_quitSignals;
    QEventLoop m_waiting;
    std::optional<int> m_signal;
    bool m_connectionLost = false;
    // receive: a device lost while no upload runs is waited for, not the end.
    bool m_waitThroughLoss = false;
    bool m_waitingForDevice = false;
    // For --json: when the command began, whether the port was chosen, and the records
    // acknowledged or uploaded.
    QElapsedTimer m_clock;
    bool m_portChosen = false;
    qint64 m_records = 0;
    // received: what the folder held, for --json.
    KeptUploads::Listing m_listing;
};
