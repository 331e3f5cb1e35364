#pragma once

#include "LineEventCounters.h"
#include "PortLink.h"

#include <QSerialPort>
#include <QTimer>
#include <memory>

// A serial device of this computer (/dev/ttyUSB0, a pty, COM3), through QSerialPort,
// with the driver's line-error counters read while it is open.
class DeviceLink : public PortLink
{
    Q_OBJECT

public:
    // How often the driver's line-error counters are read while the port is open.
    static constexpr int lineCounterPollMs = 100;
    // How long closing waits for bytes still queued for a line that had no room.
    static constexpr int closeDrainMs = 1000;

    explicit DeviceLink(QObject *parent = nullptr);
    ~DeviceLink() override;

    Result<> open(const PortTarget &target, const SerialSettings &settings,
                  Handshaking handshaking) override;
    void close() override;
    bool isOpen() const override;
    std::optional<QString> apply(const SerialSettings &settings, Handshaking handshaking) override;
    bool write(const QByteArray &bytes) override;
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
};
