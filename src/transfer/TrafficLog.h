#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class SerialPort;

// A log of everything sent to and received from the terminal, for support: one line
// per write or read, with a time stamp to the millisecond, the direction, and the
// control codes named. Lines are written as they come and put on disk a moment
// later, so that logging costs a transfer next to nothing.
class TrafficLog : public QObject
{
    Q_OBJECT

public:
    explicit TrafficLog(QObject *parent = nullptr);
    ~TrafficLog() override;

    // Opens the log for appending; a failure says "The traffic log "PATH" could not be
    // opened: REASON." Only a regular file is taken: a pipe with no reader would block
    // the program.
    Result<> open(const QString &path);
    // Logs every write and read of the port from now on. With a port name ("port 3", an
    // address), each of its lines names the port ("... port 3  PC -> QVT  ..."), for one
    // log of many terminals.
    void attach(SerialPort &port, const QByteArray &portName = {});

    void logSent(const QByteArray &bytes);
    void logReceived(const QByteArray &bytes);
    // A line of the program's own, for something the transfer went on without.
    void logNote(const QByteArray &text);
    bool isOpen() const { return m_file.isOpen(); }

    // The bytes as the log shows them: printable characters as they are, the
    // terminal's codes by name (<ACK>, <CR>, ...), any other byte as <xHH>.
    static QByteArray shownBytes(const QByteArray &bytes);

    // Puts what is written so far on disk, as before the program ends at once.
    void flush();

signals:
    // The first line that could not be written ("The traffic log "PATH" could not be
    // written: REASON."), said once however many follow, flush() included. The transfer
    // goes on regardless: the log serves it, not the other way.
    void writeFailed(const QString &message);

private:
    void writeLine(const char *direction, const QByteArray &bytes, const QByteArray &portName = {});
    void noteFailure();

    QFile m_file;
    QTimer m_flushTimer;
    qint64 m_stampSecond = -1;
    QByteArray m_stampPrefix; // "yyyy-MM-dd hh:mm:ss" of m_stampSecond
    QByteArray m_pending;     // lines not yet written
    std::optional<Failure> m_failure;
};
