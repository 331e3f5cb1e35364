#pragma once

#include "ConsoleView.h"
#include "ExitStatus.h"
#include "serial/PortWatcher.h"
#include "serial/SerialPort.h"
#include "transfer/ListParser.h"
#include "transfer/ListTransfer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class TrafficLog;

// One terminal of a run on many: its port, its transfer and its messages, each line
// naming the port. It sends a list or waits for one upload, reacting to its own port
// only, so that a terminal that fails or falls silent holds none of the others up;
// ended() tells when it is over, with the status a run on this terminal alone would
// have ended with.
class TerminalRun : public QObject
{
    Q_OBJECT

public:
    // portText: a port number or an address, as --port takes one. Its lines go to view,
    // which outlives it.
    TerminalRun(const QString &portText, const QString &settingsText, ConsoleView &view,
                QObject *parent = nullptr);

    // What --port named, as given; and the name that messages and files use for it:
    // "3", or an address's host and port joined by "_" ("127.0.0.1_4001").
    const QString &portText() const { return m_portText; }
    static QString fileStem(const QString &portText);
    // How lines name it: "port 3", or the address.
    static QString name(const QString &portText);
    // The device or the address the run opened (or tried to); empty before that.
    const QString &device() const { return m_device; }

    // Every byte of this terminal's line goes to log, each line naming the port by
    // portName (nothing for a terminal alone).
    void logTo(TrafficLog &log, const QByteArray &portName);

    // Opens the port and sends the list, read and checked already.
    void send(const ListParseResult &list, int replyTimeoutSeconds);
    // Opens the port and waits for one whole upload, written to path as Save as List
    // would.
    void receive(const QString &path);
    // --wait is over: a receive still waiting ends as a run alone would have.
    void endWait(int waitSeconds);
    // The program is ending on a signal: the port closes, without a word.
    void stopForSignal();
    // Closes the port; released() follows once its device is let go.
    void closePort();
    bool isClosing() const { return m_port.isClosing(); }
    // An upload given up is kept as far as it came.
    void keepUnfinishedCapture() { m_transfer.keepUnfinishedCapture(); }

    // Whether its outcome is known; ended() follows on the event loop's next turn.
    bool hasEnded() const { return m_status.has_value(); }
    ExitStatus status() const { return m_status.value_or(ExitStatus::SignalBase); }
    // Records acknowledged (send) or uploaded (receive).
    qint64 records() const { return m_records; }
    double seconds() const { return m_seconds; }
    // The last thing said about this terminal.
    const QString &message() const { return m_view.lastMessage(); }
    // Where its lines go, and what --quiet held back of them.
    ConsoleView &view() const { return m_view; }
    // Whether its list is going out.
    bool isDownloading() const { return m_transfer.state().mode() == TransferMode::Downloading; }

signals:
    void ended();
    void released();
    // A copy of an upload could not be kept; the run went on regardless. Said by the
    // command, which says each complaint once.
    void keepFailed(const QString &message);

private:
    Result<> choosePort();
    // Chooses the port and opens it; a refusal ends the run.
    void openPort();
    void onOpened(const Result<> &outcome);
    void onDownloadEnded(const Result<> &outcome);
    void onUploadFinished(bool captured);
    void onConnectionLost(TransferMode interrupted);
    void onPortLost();
    void endWith(ExitStatus status);

    enum class Job
    {
        Send,
        Receive,
    };

    const QString m_portText;
    const QString m_settingsText;
    ConsoleView &m_view;
    SerialPort m_port;
    ListTransfer m_transfer{m_port, m_view};
    // receive: a port whose device went away while no upload ran is reopened.
    std::unique_ptr<PortWatcher> m_watcher;
    Job m_job = Job::Send;
    std::optional<ListParseResult> m_list;
    QString m_path;
    QElapsedTimer m_clock;
    std::optional<ExitStatus> m_status;
    qint64 m_records = 0;
    double m_seconds = 0;
    bool m_connectionLost = false;
    TransferMode m_lostWhile = TransferMode::Idle;
    QString m_device;
    // ended() goes out on the turn after the outcome is known.
    QTimer m_endTurn{this};
};
