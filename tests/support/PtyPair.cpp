/*
 * Wraps a PseudoTerminal. Bytes read from its master gather in m_received, which readAll empties
 * and waitForBytes takes n at a time. waitForInput listens instead to a SerialPort's dataReceived.
 */
#include "PtyPair.h"

#include "TestSettings.h"
#include "serial/SerialPort.h"

#include <QTest>

#include <utility>

PtyPair::PtyPair(TestSettings &settings, int portNumber)
{
    settings.mapPort(portNumber, m_pty.slavePath());
}

qint64 PtyPair::write(const QByteArray &bytes)
{
    return m_pty.write(bytes);
}

QByteArray PtyPair::readAll()
{
    m_received += m_pty.readAvailable();
    return std::exchange(m_received, {});
}

QByteArray PtyPair::waitForBytes(qsizetype n, int timeoutMs)
{
    // A timeout shows in the bytes returned, which the caller compares.
    (void)QTest::qWaitFor(
        [&] {
            m_received += m_pty.readAvailable();
            return m_received.size() >= n;
        },
        timeoutMs);
    // Bytes beyond n stay for the next call: with 7 received and n 5, 5 are returned and 2 are
    // kept.
    const QByteArray bytes = m_received.left(n);
    m_received.remove(0, bytes.size());
    return bytes;
}

QByteArray waitForInput(SerialPort &port, qsizetype n, int timeoutMs)
{
    QByteArray received;
    // Its destruction at return ends the connection that writes into received.
    QObject context;
    QObject::connect(&port, &SerialPort::dataReceived, &context,
                     [&received](const QByteArray &bytes) { received += bytes; });
    (void)QTest::qWaitFor([&] { return received.size() >= n; }, timeoutMs);
    return received;
}
