#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair. This side holds the master; a program opens slavePath()
// as its serial port. The slave is set raw and kept open here as well, so that the
// line never echoes or translates bytes and the master stays usable while the
// program closes and reopens its end.
class PseudoTerminal
{
public:
    PseudoTerminal(); // throws std::runtime_error when no pty can be had
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    bool isOpen() const { return m_master >= 0; }

    // Writes all of bytes in one write where the pty takes it; returns bytes written.
    qint64 write(const QByteArray &bytes);
    // One write of as much of bytes as the pty takes now, without waiting: returns the
    // bytes taken, 0 when its buffer is full, -1 when the master is closed or failed.
    qint64 writeSome(const QByteArray &bytes);
    // Whatever is waiting on the master now, without blocking.
    QByteArray readAvailable();
    // Waits up to timeoutMs for bytes on the master.
    bool waitReadable(int timeoutMs);

    // A pulled cable: the program's end sees the device vanish.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};
