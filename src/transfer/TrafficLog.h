#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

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

    // Opens the log for appending. Returns why it could not be opened; empty when it was.
    QString open(const QString &path);
    // Logs every write and read of the port from now on.
    void attach(SerialPort &port);

    void logSent(const QByteArray &bytes);
    void logReceived(const QByteArray &bytes);

    // The bytes as the log shows them: printable characters as they are, the
    // terminal's codes by name (<ACK>, <CR>, ...), any other byte as <xHH>.
    static QByteArray shownBytes(const QByteArray &bytes);

    // Puts what is written so far on disk, as before the program ends at once.
    void flush();

private:
    void writeLine(const char *direction, const QByteArray &bytes);

    QFile m_file;
    QTimer m_flushTimer;
    qint64 m_stampSecond = -1;
    QByteArray m_stampPrefix; // "yyyy-MM-dd hh:mm:ss" of m_stampSecond
};
