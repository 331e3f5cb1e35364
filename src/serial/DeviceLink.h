#pragma once

#include "LineEventCounters.h"
#include "PortLink.h"

#include <QSerialPort>
#include <QTimer>
#include <memory>

// A serial device of this computer (/dev/ttyUSB0, a pty, COM3), through QSerialPort,
// with the driver's line-error counters read while it is open. A device opens at once,
// on the event loop's next turn after open(), and tells how it went then.
class DeviceLink final : public PortLink
{
    Q_OBJECT

public:
    // How often a closing device is asked whether the driver's queue is empty yet.
    static constexpr int drainPollMs = 10;

    explicit DeviceLink(QObject *parent = nullptr);
    ~DeviceLink() override;

    void open(const PortTarget &target, const SerialSettings &settings,
              Handshaking handshaking) override;
    void beginClose() override;
    void dropQueueAndRelease() override;
    bool isOpen() const override;
    bool isOpening() const override { return m_openingSoon.isActive(); }
    bool isClosing() const override { return m_closing; }
    Result<> apply(const SerialSettings &settings, Handshaking handshaking) override;
    Result<> write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    qsizetype bytesWaiting() const override;
    void discardInput() override;
    QString lossReason() const override;

    // Whether RTS/CTS and XON/XOFF can pace the line together on this system.
    static bool hasCombinedFlowControl();

    // Replaces where line-error counts come from; nullptr turns line errors off. Takes
    // effect at once on an open link.
    void setLineEventCounters(std::unique_ptr<LineEventCounters> counters);

private:
    Result<> openNow();
    void forwardReadyRead();
    void checkDrained();
    bool outputQueued() const;
    qsizetype writeNow(const QByteArray &bytes);
    void handlePortError(QSerialPort::SerialPortError error);
    void startLineCounterPolling();
    void pollLineCounters();
    int portDescriptor() const;
    QString openFailure(const PortTarget &target) const;

    // Children, so that they follow the link to another thread if it moves.
    QSerialPort m_port{this};
    std::unique_ptr<LineEventCounters> m_counters;
    LineEventCounters::Counts m_lastCounts;
    QTimer m_counterPoll{this};

    // What open() was asked for, opened on the next turn.
    PortTarget m_target;
    SerialSettings m_settings;
    Handshaking m_handshaking = Handshaking::None;
    QTimer m_openingSoon{this};

    // Closed, with bytes still on their way out.
    bool m_closing = false;
    QTimer m_drainPoll{this};
    QTimer m_drainDeadline{this};
};
