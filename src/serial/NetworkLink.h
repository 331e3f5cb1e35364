#pragma once

#include "EndpointLock.h"
#include "PortLink.h"
#include "TelnetCodec.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>

// A serial line behind a serial device server (ser2net and the like), reached over TCP:
// "rfc2217://HOST:PORT" speaks Telnet with the COM-PORT-OPTION, so that the line's
// settings travel to the server when the link opens and whenever they change;
// "tcp://HOST:PORT" carries the bytes alone and leaves the line's settings to the server.
//
// It behaves as a device does: opening fails with a reason, a closed connection is a
// pulled cable (lost()), the server's reports of line faults are line errors, and the
// address is held while open, as a device's lock file holds a device.
//
// Finding the host and connecting take time that a device's open never does. Opening is
// a state of its own: the name lookup and the connection, bounded together by
// connectTimeoutMs, then, for a Telnet server, its answers to the options and settings,
// bounded by optionAnswerMs, or for a raw server rawSettleMs in which it may close. Each step goes
// on from a signal; opened() tells the outcome, and beginClose() meanwhile cancels it.
class NetworkLink final : public PortLink
{
    Q_OBJECT

public:
    // The longest opening waits for the name lookup and the connection together.
    static constexpr int connectTimeoutMs = 5000;
    // The longest opening then waits for an RFC 2217 server to answer the options and
    // settings asked for. What it has not answered by then is not waited for again: the
    // data flows either way, and a server may leave a request unanswered for ever.
    static constexpr int optionAnswerMs = 2000;
    // A raw TCP server that is busy with another client, or takes none, may accept the
    // connection and close it at once. The link counts as open only once it has stood
    // this long, so that such a close is a port that cannot be opened, as it is while a
    // Telnet server's options settle: one outcome for either kind of address.
    static constexpr int rawSettleMs = 250;
    // What the line brings while the options settle is kept for the open port, up to
    // this: far more than a terminal's largest upload, sent at the fastest speed a
    // serial line runs at for that time. More is a server that floods.
    static constexpr qsizetype mostHeldBytes = qsizetype(1024) * 1024;
    // A server switched off or unplugged on the way may leave the connection open and
    // say nothing for ever. After this much silence an RFC 2217 server is asked the
    // line's speed, which any such server answers ...
    static constexpr int quietBeforeQuestionMs = 5000;
    // ... and a server that then says nothing for this long is gone: a pulled cable.
    // Over tcp:// nothing can be asked: the system's keepalive probes the host alone.
    static constexpr int questionAnswerMs = 10000;

    explicit NetworkLink(QObject *parent = nullptr);
    ~NetworkLink() override;

    void open(const PortTarget &target, const SerialSettings &settings,
              Handshaking handshaking) override;
    void beginClose() override;
    void dropQueueAndRelease() override;
    bool isOpen() const override { return m_state == State::Open; }
    bool isOpening() const override;
    bool isClosing() const override { return m_state == State::Closing; }
    Result<> apply(const SerialSettings &settings, Handshaking handshaking) override;
    Result<> write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    qsizetype bytesWaiting() const override;
    void discardInput() override;
    QString lossReason() const override;

    // The file that holds an address while a link has it open.
    static QString lockPath(const QString &host, quint16 port);

private:
    enum class State
    {
        Closed,
        Refusing,   // the outcome is known already and told on the next turn
        Connecting, // the name lookup and the connection
        Settling,   // a Telnet server's answers, or a raw server's first moments
        Open,
        Closing, // closed, with bytes still on their way out
    };

    void onLookedUp(const QHostInfo &info);
    void lockAndConnect(const QList<QHostAddress> &addresses);
    void connectToNextAddress();
    void onConnected();
    void readIncoming();
    void handleSocketError(QAbstractSocket::SocketError error);
    void handleDisconnected();
    void reportFault();
    void checkSettled();
    void settleByDeadline();
    QString differencesReason() const;
    void takeEvent(const TelnetCodec::Event &event);
    void reportServerFault();
    void finishOpening();
    void failOpening(const QString &reason);
    void refuseSoon(const QString &message);
    void checkDrained();
    void onSilence();
    void keepHostAlive();
    void finishClose();
    static QString reasonOf(QAbstractSocket::SocketError error, const QString &errorText);

    QTcpSocket m_socket{this};
    EndpointLock m_lock;
    int m_lookupId = -1;
    // The endpoints the name stands for that the connection has yet to try, in order.
    QList<QHostAddress> m_addresses;
    // Tries the next of them on the loop's turn after one refused: a socket may not be
    // ready to connect again from inside its own error.
    QTimer m_nextAddress{this};
    QString m_host;
    quint16 m_tcpPort = 0;
    TelnetCodec m_codec;
    State m_state = State::Closed;
    PortTarget m_target;
    SerialSettings m_settings;
    Handshaking m_handshaking = Handshaking::None;
    bool m_telnet = false;
    QByteArray m_incoming;
    std::optional<QAbstractSocket::SocketError> m_error;
    QString m_errorText;
    // What the server did that an RFC 2217 server does not, as a reason for the user.
    QString m_serverFault;
    // Settings the server answered with other values than asked: "the speed to 9600,
    // not 19200".
    QStringList m_differences;
    // The bound of the opening's current step.
    QTimer m_deadline{this};
    // A refusal known at open(), told on the next turn.
    QTimer m_refusal{this};
    QString m_refusalMessage;
    QTimer m_drainDeadline{this};
    // The server's silence on an open Telnet link, and whether it was asked meanwhile.
    QTimer m_silence{this};
    bool m_asked = false;
};
