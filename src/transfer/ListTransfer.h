#pragma once

#include "DisplayText.h"
#include "KeptUploads.h"
#include "ListDownload.h"
#include "ReceiveHandler.h"
#include "TerminalLink.h"
#include "TransferState.h"
#include "base/Result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class SerialPort;
class TransferView;

// The transfer between a list file and the terminal: the download, the receive
// handling with the upload capture, and the state they share, which it alone owns.
// It shows itself only through a TransferView, the window or the command line, and
// talks to the terminal through a TerminalLink: the serial port, or whatever stands in
// for the terminal's end.
class ListTransfer : public QObject
{
    Q_OBJECT

public:
    // The transfer on a serial port: what the port receives, its line errors and its
    // loss are handled as they come.
    ListTransfer(SerialPort &port, TransferView &view, QObject *parent = nullptr);
    // The transfer on any link; whoever drives it hands over what the terminal sends.
    ListTransfer(TerminalLink &link, TransferView &view, QObject *parent = nullptr);
    ~ListTransfer() override;

    TransferMode mode() const { return m_state.mode(); }

    // What the display holds: the records sent, or the upload captured, with whatever
    // the user edited in it.
    const QByteArray &displayText() const { return m_display.bytes(); }
    // The user edited the display: removed bytes from position from were replaced with
    // inserted.
    void applyUserEdit(qsizetype from, qsizetype removed, QByteArrayView inserted)
    {
        m_display.applyUserEdit(from, removed, inserted);
    }

    // Download List. Returns once the download has ended; a failure says how, after
    // its message was shown.
    Result<> download(const QString &listPath) { return m_download.run(listPath); }
    // Reads and checks a list for sendList(): the number of records to send.
    Result<qint32> readList(const QString &path) { return m_download.readList(path); }
    // Sends what readList() left, on a port already open.
    Result<> sendList() { return m_download.sendList(); }

    // What the terminal sent, one read's bytes; a line error; the line's loss (the port
    // is already closed).
    void handleReceived(const QByteArray &chunk);
    void handleLineError(LineError error);
    void handleConnectionLost(const QString &description);

    // Clear: the display empties, and whatever transfer was under way is given up.
    void clear();
    // Saving ends the capture of an upload still marked as running.
    void endCapture();
    // The program is ending: a waiting download returns at once without a word.
    void abandon() { m_download.abandon(); }
    // The program is ending: an upload not yet ended is kept as cut off, and every copy
    // is on disk before this returns.
    void keepUnfinishedCapture();

signals:
    // A chunk from the terminal, just before it is handled.
    void chunkReceived(const QByteArray &chunk);
    // Records of the list going out counted off (acknowledged, or empty and passed),
    // of total.
    void progress(qint64 countedOff, qint64 total);
    // The terminal gave up on a download; the download waits on until Clear.
    void timedOut();
    // An upload ended; captured tells a list from an empty one.
    void uploadFinished(bool captured);
    // The line went away while the transfer was doing interrupted; sent before the
    // transfer ends and tells the user.
    void connectionLost(TransferMode interrupted);
    // A copy of an upload could not be kept; the transfer went on regardless.
    void keepFailed(const QString &message);

private:
    class PortLink;
    friend class TransferStateAccess;

    ListTransfer(std::unique_ptr<PortLink> portLink, TerminalLink *link, TransferView &view,
                 QObject *parent);
    void endKeptCapture(KeptUploads::Ending ending);

    std::unique_ptr<PortLink> m_portLink;
    TransferView &m_view;
    TransferState m_state;
    DisplayText m_display;
    ListDownload m_download;
    ReceiveHandler m_receive;
    KeptUploads m_kept;
};
