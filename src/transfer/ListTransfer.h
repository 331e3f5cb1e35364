#pragma once

#include "KeptUploads.h"
#include "ListDownload.h"
#include "ReceiveHandler.h"
#include "TerminalLink.h"
#include "TransferState.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class SerialPort;
class TransferView;

// The transfer between a list file and the terminal on a serial port: the download,
// the receive handling with the upload capture, and the state they share. It shows
// itself only through a TransferView, the window or the command line.
class ListTransfer : public QObject, private TerminalLink
{
    Q_OBJECT

public:
    ListTransfer(SerialPort &port, TransferView &view, QObject *parent = nullptr);

    TransferState &state() { return m_state; }
    const TransferState &state() const { return m_state; }

    // Download List. Returns when the download has ended (or never began).
    DownloadOutcome download(const QString &listPath);
    bool readList(const QString &path) { return m_download.readList(path); }
    // Sends what readList() left, on a port already open.
    DownloadOutcome sendList() { return m_download.sendList(); }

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
    // The terminal gave up on a download; the download waits on until Clear.
    void timedOut();
    // An upload ended; captured tells a list from an empty one.
    void uploadFinished(bool captured);
    // The port's device vanished while the transfer was doing interrupted; sent before
    // the transfer ends and tells the user.
    void connectionLost(TransferMode interrupted);
    // A copy of an upload could not be kept; the transfer went on regardless.
    void keepFailed(const QString &message);

private:
    bool isOpen() const override;
    bool send(const QByteArray &bytes) override;
    void onDataReceived(const QByteArray &chunk);
    void endKeptCapture(KeptUploads::Ending ending);

    SerialPort &m_port;
    TransferView &m_view;
    TransferState m_state;
    ListDownload m_download;
    ReceiveHandler m_receive;
    KeptUploads m_kept;
};
