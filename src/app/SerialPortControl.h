#pragma once

#include "LineEventCounters.h"
#include "SerialSettings.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <memory>

class QTimer;

// The program's serial port control (the window's instance is MSComm1). Members
// mirror what the window's code relies on; a refused value or a failed open
// throws PortError with a description the user can act on.
class SerialPortControl : public QObject
{
    Q_OBJECT

public:
    // Event numbers reported by CommEvent().
    enum : int {
        comEvReceive = 2,
        comEvSend = 1,
        comEventBreak = 1001,
        comEventFrame = 1004,
        comEventOverrun = 1006,
        comEventRxOver = 1008,
        comEventRxParity = 1009,
        comEventTxFull = 1010,
        comEventDCB = 1011,
    };

    static constexpr int lowestPort = 1;
    static constexpr int highestPort = 255;

    explicit SerialPortControl(QObject *parent = nullptr);
    ~SerialPortControl() override;

    int CommPort() const { return m_commPort; }
    void setCommPort(int number); // throws PortError; only while closed

    QString Settings() const; // e.g. "19200,n,8,1"
    void setSettings(const QString &text); // throws PortError, old settings stay

    bool PortOpen() const;
    void setPortOpen(bool open); // throws PortError

    int Handshaking() const { return m_handshaking; }
    void setHandshaking(int code); // throws PortError

    // Queues text for sending at once, one byte per character (Latin-1).
    void setOutput(const QString &text);
    void setOutput(const QByteArray &bytes);

    // Every byte received since the previous read; the read removes them.
    QByteArray Input();

    // Setting 0 discards received bytes not yet read.
    void setInBufferCount(int count);

    int CommEvent() const { return m_commEvent; }

    // The device the current CommPort stands for (after the port map).
    QString deviceName() const;

    // Replaces where line-error counts come from (tests drive it).
    void setLineEventCounters(std::unique_ptr<LineEventCounters> counters);

signals:
    // Received bytes are waiting, or a line event happened; CommEvent() says which.
    void OnComm();
    // The device vanished (adapter pulled, pty closed). The port is already closed.
    void connectionLost(const QString &description);

private:
    void readIncoming();
    void raiseReceiveEvent();
    void raiseEvent(int event);
    void handlePortError(QSerialPort::SerialPortError error);
    void pollLineCounters();
    void applySettings(const SerialSettings &settings);

    QSerialPort m_port;
    int m_commPort = 1;
    SerialSettings m_settings;
    int m_handshaking = 0;
    int m_commEvent = 0;
    QByteArray m_received;
    bool m_receivePending = false;
    std::unique_ptr<LineEventCounters> m_counters;
    LineEventCounters::Counts m_lastCounts;
    QTimer *m_counterPoll = nullptr;
};
