#pragma once

#include "LineEventCounters.h"
#include "SerialSettings.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

// The program's serial port control (the window's instance is MSComm1). Members
// mirror what the window's code relies on; a refused value or a failed open
// throws PortError with a description the user can act on.
//
// Events: OnComm() is raised from the event loop, never from inside a Qt signal,
// so a handler may open a modal box and still receive the next events while it
// is open (they arrive as further, nested OnComm calls).
class SerialPortControl : public QObject
{
    Q_OBJECT

public:
    // Event numbers reported by CommEvent().
    enum : int
    {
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

    // Handshaking codes.
    enum : int
    {
        comNone = 0,
        comXOnXoff = 1,
        comRTS = 2,
        comRTSXOnXOff = 3,
    };

    static constexpr int lowestPort = 1;
    static constexpr int highestPort = 255;

    // How often the driver's line-error counters are read while the port is open.
    static constexpr int lineCounterPollMs = 100;

    explicit SerialPortControl(QObject *parent = nullptr);
    ~SerialPortControl() override;

    int CommPort() const { return m_commPort; }
    void setCommPort(int number); // throws PortError; only while closed

    QString Settings() const;              // e.g. "19200,n,8,1"
    void setSettings(const QString &text); // throws PortError, old settings stay

    bool PortOpen() const;
    // true opens CommPort with Settings and Handshaking (throws PortError, also
    // when already open); false closes, and does nothing on a closed port.
    void setPortOpen(bool open);

    int Handshaking() const { return m_handshaking; }
    void setHandshaking(int code); // throws PortError, old code stays

    // Sends at once, one byte per character (Latin-1; a character beyond it goes
    // out as '?'), as one write on the line. Throws PortError when the port is closed.
    void setOutput(const QString &text);
    void setOutput(const QByteArray &bytes);

    // Every byte received since the previous read; the read removes them.
    QByteArray Input();

    // Received bytes not yet read.
    qsizetype InBufferCount() const;
    // Setting 0 discards received bytes not yet read; other counts are refused.
    void setInBufferCount(int count);

    int CommEvent() const { return m_commEvent; }

    // The device the current CommPort stands for (after the port map); while the
    // port is open, the device that was opened.
    QString deviceName() const;

    // Replaces where line-error counts come from (tests drive it); nullptr turns
    // line events off. Takes effect at once on an open port.
    void setLineEventCounters(std::unique_ptr<LineEventCounters> counters);

signals:
    // Received bytes are waiting, or a line event happened; CommEvent() says which.
    void OnComm();
    // The device vanished (adapter pulled, pty closed). The port is already closed.
    void connectionLost(const QString &description);

private:
    void readIncoming();
    void deliverReceiveEvent();
    void raiseEvent(int event);
    void handlePortError(QSerialPort::SerialPortError error);
    void closeLostPort();
    void startLineCounterPolling();
    void pollLineCounters();
    void closePort();
    int portDescriptor() const;
    std::optional<QString> applyToPort(const SerialSettings &settings, int handshaking);
    QString openFailure(const QString &device) const;
    // "port 3 (/dev/ttyUSB0)", as failure descriptions name the port.
    QString portLabel() const;
    QString portLabel(const QString &device) const;

    // Children, so that they follow the control to another thread if it moves.
    QSerialPort m_port{this};
    QString m_openDevice;
    int m_commPort = 1;
    SerialSettings m_settings;
    int m_handshaking = comNone;
    int m_commEvent = 0;
    QByteArray m_received;
    bool m_receivePending = false;
    bool m_lossPending = false;
    std::unique_ptr<LineEventCounters> m_counters;
    LineEventCounters::Counts m_lastCounts;
    QTimer m_counterPoll{this};
};
