#include "ListTransfer.h"

#include "TransferView.h"
#include "serial/SerialPort.h"

// The serial port as the download's link.
class ListTransfer::PortLink : public TerminalLink
{
public:
    explicit PortLink(SerialPort &port) : m_port(port) {}
    bool isOpen() const override { return m_port.isOpen(); }
    bool send(const QByteArray &bytes) override { return m_port.write(bytes).ok(); }
    void handOverReceived() override { m_port.deliverWaiting(); }

private:
    SerialPort &m_port;
};

ListTransfer::ListTransfer(SerialPort &port, TransferView &view, QObject *parent)
    : ListTransfer(std::make_unique<PortLink>(port), nullptr, view, parent)
{
    connect(&port, &SerialPort::dataReceived, this, &ListTransfer::handleReceived);
    connect(&port, &SerialPort::lineError, this, &ListTransfer::handleLineError);
    connect(&port, &SerialPort::connectionLost, this, &ListTransfer::handleConnectionLost);
}

ListTransfer::ListTransfer(TerminalLink &link, TransferView &view, QObject *parent)
    : ListTransfer(nullptr, &link, view, parent)
{}

ListTransfer::ListTransfer(std::unique_ptr<PortLink> portLink, TerminalLink *link,
                           TransferView &view, QObject *parent)
    : QObject(parent), m_portLink(std::move(portLink)), m_view(view), m_display(view),
      m_download(m_state, m_display, view, m_portLink ? *m_portLink : *link),
      m_receive(m_state, m_display, view)
{
    connect(&m_state, &TransferState::modeEntered, this,
            [this](TransferMode mode) { m_view.showMode(mode); });
    connect(&m_download, &ListDownload::progress, this, &ListTransfer::progress);
    connect(&m_receive, &ReceiveHandler::timedOut, this, &ListTransfer::timedOut);
    connect(&m_receive, &ReceiveHandler::uploadFinished, this, &ListTransfer::uploadFinished);
    connect(&m_receive, &ReceiveHandler::captureStarted, &m_kept, &KeptUploads::begin);
    connect(&m_receive, &ReceiveHandler::captureEnded, this, &ListTransfer::endKeptCapture);
    connect(&m_kept, &KeptUploads::keepFailed, this, &ListTransfer::keepFailed);
}

ListTransfer::~ListTransfer() = default;

void ListTransfer::handleReceived(const QByteArray &chunk)
{
    emit chunkReceived(chunk);
    m_receive.handleChunk(chunk);
}

void ListTransfer::handleLineError(LineError error)
{
    m_receive.handleLineError(error);
}

void ListTransfer::handleConnectionLost(const QString &description)
{
    emit connectionLost(m_state.mode());
    m_receive.handleConnectionLost(description);
}

void ListTransfer::clear()
{
    endKeptCapture(KeptUploads::Ending::CutOff);
    m_display.clear();
    m_state.cleared();
}

void ListTransfer::endCapture()
{
    endKeptCapture(KeptUploads::Ending::CutOff);
    m_state.captureEnded();
}

void ListTransfer::keepUnfinishedCapture()
{
    endKeptCapture(KeptUploads::Ending::CutOff);
    m_kept.finishWriting();
}

void ListTransfer::endKeptCapture(KeptUploads::Ending ending)
{
    if (m_kept.capturing())
        m_kept.end(m_display.bytes(), ending);
}
