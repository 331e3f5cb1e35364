#include "ListTransfer.h"

#include "TransferView.h"
#include "serial/SerialPort.h"

ListTransfer::ListTransfer(SerialPort &port, TransferView &view, QObject *parent)
    : QObject(parent), m_port(port), m_view(view), m_download(m_state, view, *this),
      m_receive(m_state, view)
{
    connect(&m_receive, &ReceiveHandler::timedOut, this, &ListTransfer::timedOut);
    connect(&m_receive, &ReceiveHandler::uploadFinished, this, &ListTransfer::uploadFinished);
    connect(&m_receive, &ReceiveHandler::captureStarted, &m_kept, &KeptUploads::begin);
    connect(&m_receive, &ReceiveHandler::captureEnded, this, &ListTransfer::endKeptCapture);
    connect(&m_kept, &KeptUploads::keepFailed, this, &ListTransfer::keepFailed);
    connect(&m_port, &SerialPort::dataReceived, this, &ListTransfer::onDataReceived);
    connect(&m_port, &SerialPort::lineError, this,
            [this](LineError error) { m_receive.handleLineError(error); });
    connect(&m_port, &SerialPort::connectionLost, this, [this](const QString &description) {
        emit connectionLost(m_state.mode());
        m_receive.handleConnectionLost(description);
    });
}

DownloadOutcome ListTransfer::download(const QString &listPath)
{
    return m_download.run(listPath);
}

void ListTransfer::clear()
{
    endKeptCapture(KeptUploads::Ending::CutOff);
    clearTransfer(m_state, m_view);
}

void ListTransfer::endCapture()
{
    endKeptCapture(KeptUploads::Ending::CutOff);
    enterMode(m_state, m_view, TransferMode::Idle);
}

void ListTransfer::keepUnfinishedCapture()
{
    endKeptCapture(KeptUploads::Ending::CutOff);
    m_kept.finishWriting();
}

void ListTransfer::endKeptCapture(KeptUploads::Ending ending)
{
    if (m_kept.capturing())
        m_kept.end(m_view.displayText(), ending);
}

bool ListTransfer::isOpen() const
{
    return m_port.isOpen();
}

bool ListTransfer::send(const QByteArray &bytes)
{
    return m_port.write(bytes).ok();
}

void ListTransfer::onDataReceived(const QByteArray &chunk)
{
    emit chunkReceived(chunk);
    m_receive.handleChunk(chunk);
}
