#pragma once

#include "PortLink.h"
#include "TelnetCodec.h"

#include <QAbstractSocket>
#include <QLockFile>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;

// A serial line behind a serial device server (ser2net and the like), reached over TCP:
// "rfc2217://HOST:PORT" speaks Telnet with the COM-PORT-OPTION, so that the line's
// settings travel to the server when the link opens and whenever they change;
// "tcp://HOST:PORT" carries the bytes alone and leaves the line's settings to the server.
//
// It behaves as a device does: open() fails with a reason, a closed connection is a
// pulled cable (lost()), the server's reports of line faults are line errors, and the
// address is held while open, as a device's lock file holds a device.
//
// Finding the host and connecting take time that a device's open never does. open()
// waits for them in an event loop of its own, bounded by connectTimeoutMs, so that the
// window keeps painting and a signal still ends the program; the user's clicks wait
// until it returns, and a second open() meanwhile (from a timer) is refused. close()
// meanwhile ends the wait at once.
class NetworkLink : public PortLink
{
    Q_OBJECT

public:
    // The longest open() waits for the name lookup and the connection together.
    static constexpr int connectTimeoutMs = 5000;
    // The longest open() then waits for an RFC 2217 server to answer the options and
    // settings asked for. What it has not answered by then is not waited for again: the
    // data flows either way, and a server may leave a request unanswered for ever.
    static constexpr int optionAnswerMs = 2000;
    // How long closing waits for bytes still queued for the server.
    static constexpr int closeDrainMs = 1000;

    explicit NetworkLink(QObject *parent = nullptr);
    ~NetworkLink() override;

    Result<> open(const PortTarget &target, const SerialSettings &settings,
                  Handshaking handshaking) override;
    void close() override;
    bool isOpen() const override;
    std::optional<QString> apply(const SerialSettings &settings, Handshaking handshaking) override;
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    qsizetype bytesWaiting() const override;
    void discardInput() override;
    QString lossReason() const override;

    // Whether open() is waiting for the server now.
    bool isOpening() const { return m_waiting != nullptr; }

    // The file that holds an address while a link has it open.
    static QString lockPath(const QString &host, quint16 port);

private:
    // How a wait within open() ended.
    enum class WaitEnd
    {
        Done,
        Failed,
        TimedOut,
        Cancelled,
    };

    WaitEnd waitUntil(int timeoutMs, const std::function<bool()> &done);
    void readIncoming();
    void handleSocketError(QAbstractSocket::SocketError error);
    void handleDisconnected();
    void wake();
    void release();
    static QString reasonOf(QAbstractSocket::SocketError error, const QString &errorText);

    QTcpSocket m_socket{this};
    std::unique_ptr<QLockFile> m_lock;
    TelnetCodec m_codec;
    bool m_telnet = false;
    bool m_open = false;
    QByteArray m_incoming;
    std::optional<QAbstractSocket::SocketError> m_error;
    QString m_errorText;
    // The loop open() waits in, while it does; close() ends it.
    QEventLoop *m_waiting = nullptr;
    bool m_cancelled = false;
};
