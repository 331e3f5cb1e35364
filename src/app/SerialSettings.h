#pragma once

#include <QString>
#include <variant>

// A serial settings text "speed,parity,data bits,stop bits", e.g. "19200,N,8,1".
struct SerialSettings
{
    enum class StopBits { One, OneAndHalf, Two };

    int speed = 19200;
    char parity = 'n'; // n, e, o, m or s
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    // The settings in the form the port reads them back: "19200,n,8,1".
    QString text() const;

    bool operator==(const SerialSettings &) const = default;
};

// The settings the text stands for, or a description of why it is refused.
std::variant<SerialSettings, QString> parseSerialSettings(const QString &text);
