#pragma once

#include "ActivityStack.h"
#include "DisplayText.h"
#include "KeptUploads.h"
#include "ListDownload.h"
#include "ListParser.h"
#include "ReceiveHandler.h"
#include "TransferState.h"
#include "base/Result.h"
#include "serial/TerminalLink.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class TransferView;

// The transfer between a list file and one terminal: the download, the receive
// handling with the upload capture, and the state they share, which it alone owns. It
// reacts to events (what the terminal sent, a line error, the line lost, Download List,
// Clear, a message closed, a time-out) and returns; nothing in it waits.
//
// It shows itself only through a TransferView, the window or the command line, and
// talks to the terminal through a TerminalLink: the serial port, or whatever stands in
// for the terminal's end.
class ListTransfer : public QObject
{
    Q_OBJECT

public:
    // The transfer on a line to a terminal, the serial port or whatever stands in for
    // it: what the line brings, its errors and its loss are handled as they come.
    ListTransfer(TerminalLink &link, TransferView &view, QObject *parent = nullptr);
    ~ListTransfer() override;

    const TransferState &state() const { return m_state; }

    // What the display holds: the records sent, or the upload captured, with whatever
    // the user edited in it.
    const QByteArray &displayText() const { return m_display.bytes(); }
    // The user edited the display: removed bytes from position from were replaced with
    // inserted.
    void applyUserEdit(qsizetype from, qsizetype removed, QByteArrayView inserted)
    {
        m_display.applyUserEdit(from, removed, inserted);
    }

    // What stands on top of what: the face's own boxes and dialogs go there too, so that
    // a download waits under them.
    ActivityStack &activities() { return m_stack; }

    // Download List; downloadEnded() tells how it ended.
    void download(const QString &listPath);
    // Sends a list already read and checked, on a line already open: the rest of
    // Download List, for a caller that refuses a bad list before it opens the port. The
    // line just opened may still bring what was on its way before (a reply to nothing
    // this list sent): the first record waits until it has been quiet for settleMs, and
    // what came meanwhile is let go.
    void send(const ListParseResult &list);
    static constexpr int settleMs = 100;
    // A line that never falls quiet is not waited for longer than this.
    static constexpr int longestSettleMs = 2000;

    // What the terminal sent, one read's bytes; a line error; the line's loss (the port
    // is already closed).
    void handleReceived(const QByteArray &chunk);
    void handleLineError(LineError error);
    void handleConnectionLost(const QString &description);

    // Clear: the display empties, and whatever transfer was under way is given up.
    void clear();
    // Saving ends the capture of an upload still marked as running.
    void endCapture();
    // The program is ending: every download ends at once, without a word and without
    // writing anything more, and no message still open is followed up.
    void abandon();
    // The program is ending: an upload not yet ended is kept as cut off, and every copy
    // is on disk before this returns.
    void keepUnfinishedCapture();

    // For a run with nobody to press Clear (the command line): a time-out of the
    // terminal ends a download as Clear would, and so does a wait for the terminal of
    // more than timeoutMs after a record was written, whatever a reply did meanwhile:
    // an upload it began is cut off.
    void setUnattended(int replyTimeoutMs);

    // The limit an upload is stopped at; for tests, which need no 16 MiB to reach it.
    void setUploadLimit(qsizetype bytes) { m_receive.setUploadLimit(bytes); }

signals:
    // Records of the list going out counted off (acknowledged, or empty and passed),
    // of total.
    void progress(qint64 countedOff, qint64 total);
    // A Download List ended: how, its messages already shown.
    void downloadEnded(const Result<> &outcome);
    // The terminal gave up on a download; the download waits on until Clear.
    void timedOut();
    // An upload ended; captured tells a list from an empty one.
    void uploadFinished(bool captured);
    // The line went away while the transfer was doing what interrupted says; sent
    // before the transfer ends and tells the user.
    void connectionLost(TransferMode interrupted);
    // A copy of an upload could not be kept; the transfer went on regardless.
    void keepFailed(const QString &message);
    // An unattended download waited longer than its time-out for the terminal and is
    // being ended; uploadCut tells whether an upload it began was cut off.
    void replyTimedOut(bool uploadCut);

private:
    void resume();
    void endKeptCapture(KeptUploads::Ending ending);
    void onRecordWritten();
    void onReplyTimeout();
    void onSettled();
    void endSettling(FailureKind kind);

    TerminalLink &m_link;
    TransferView &m_view;
    TransferState m_state;
    DisplayText m_display;
    ActivityStack m_stack;
    ListDownload m_download;
    ReceiveHandler m_receive;
    KeptUploads m_kept;
    bool m_unattended = false;
    QTimer m_replyTimer;
    // While a list waits for its line to settle.
    std::optional<ListParseResult> m_settling;
    QTimer m_quiet;
    QDeadlineTimer m_settleBound;
};
