#include "Relay.h"

Relay::Relay(const QHostAddress &serverHost, quint16 serverPort, QObject *parent)
    : QObject(parent), m_serverHost(serverHost), m_serverPort(serverPort)
{
    connect(&m_listener, &QTcpServer::newConnection, this, &Relay::takeClient);
    m_listener.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpSocket::readyRead, this,
            [this] { pass(m_server, *m_client, m_fromServer); });
}

quint16 Relay::port() const
{
    return m_listener.isListening() ? m_listener.serverPort() : 0;
}

void Relay::freeze()
{
    m_frozen = true;
}

void Relay::takeClient()
{
    QTcpSocket *client = m_listener.nextPendingConnection();
    // One client at a time, as the server behind serves one.
    if (!client || m_client) {
        delete client;
        return;
    }
    m_client = client;
    connect(client, &QTcpSocket::readyRead, this, [this] {
        if (m_server.state() == QAbstractSocket::ConnectedState)
            pass(*m_client, m_server, m_fromClient);
    });
    connect(&m_server, &QTcpSocket::connected, this,
            [this] { pass(*m_client, m_server, m_fromClient); });
    m_server.connectToHost(m_serverHost, m_serverPort);
}

void Relay::pass(QTcpSocket &from, QTcpSocket &to, QByteArray &copy)
{
    // Frozen, bytes are read and dropped: nothing reaches the other side, and nothing
    // tells either side.
    const QByteArray bytes = from.readAll();
    if (m_frozen || bytes.isEmpty())
        return;
    copy += bytes;
    to.write(bytes);
}
