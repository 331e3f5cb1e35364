#pragma once

#include "PseudoTerminal.h"

#include <QByteArray>
#include <QString>

class SerialPort;
class TestSettings;

// A real pty for the serial port to open: the program's side opens the slave as
// port N (mapped in the scratch settings store), the test talks through the master.
class PtyPair
{
public:
    // Maps portNumber to this pty's slave in settings.
    PtyPair(TestSettings &settings, int portNumber);
    // A pty not mapped to any port number.
    PtyPair() = default;

    QString slavePath() const { return m_pty.slavePath(); }
    PseudoTerminal &terminal() { return m_pty; }

    // Writes bytes from the master in one write (the other end reads them as one chunk
    // when nothing else is waiting).
    qint64 write(const QByteArray &bytes);
    // What the program sent and the test has not taken yet, without waiting.
    QByteArray readAll();
    // Waits, with the event loop running, until n bytes have come from the program,
    // and returns those n; on timeout returns what came, which is fewer.
    QByteArray waitForBytes(qsizetype n, int timeoutMs = 5000);

    // A pulled cable: the program's side sees the device vanish.
    void closeMaster() { m_pty.closeMaster(); }

private:
    PseudoTerminal m_pty;
    QByteArray m_received;
};

// Waits, with the event loop running, until the port has received n bytes, taking
// them with Input() as they come; returns what came (fewer on timeout).
QByteArray waitForInput(SerialPort &port, qsizetype n, int timeoutMs = 5000);
