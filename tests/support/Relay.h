#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A hop on the loopback between a client and a server, as a router or a cable on the
// way is: it passes what each side sends to the other and keeps a copy. Frozen, it
// passes nothing more and keeps both connections open, as a server switched off behind
// a router, or a pulled network cable, looks to the client.
class Relay : public QObject
{
    Q_OBJECT

public:
    Relay(const QHostAddress &serverHost, quint16 serverPort, QObject *parent = nullptr);

    // 0 when it could not listen.
    quint16 port() const;
    void freeze();
    // What passed so far, each way.
    QByteArray fromClient() const { return m_fromClient; }
    QByteArray fromServer() const { return m_fromServer; }

private:
    void takeClient();
    void pass(QTcpSocket &from, QTcpSocket &to, QByteArray &copy);

    QTcpServer m_listener{this};
    QHostAddress m_serverHost;
    quint16 m_serverPort = 0;
    QPointer<QTcpSocket> m_client;
    QTcpSocket m_server{this};
    QByteArray m_fromClient;
    QByteArray m_fromServer;
    bool m_frozen = false;
};
