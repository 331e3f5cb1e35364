#pragma once

#include "base/Result.h"

#include <QString>

// A serial settings text "speed,parity,data bits,stop bits", e.g. "19200,N,8,1".
struct SerialSettings
{
    enum class StopBits
    {
        One,
        OneAndHalf,
        Two
    };

    int speed = 19200;
    char parity = 'n'; // n, e, o, m or s
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    // The settings in the form the port reads them back: "19200,n,8,1".
    QString text() const;

    bool operator==(const SerialSettings &) const = default;
};

// Serial drivers on Windows send 1.5 stop bits; elsewhere Qt quietly sends 1
// instead, so there the text is refused rather than half honoured.
#ifdef Q_OS_WIN
inline constexpr bool platformHasOneAndHalfStopBits = true;
#else
inline constexpr bool platformHasOneAndHalfStopBits = false;
#endif

// The settings the text stands for, or a description of why it is refused.
// Blanks around the text and around each field are ignored ("9600, N, 8, 1");
// the parity letter may be either case; speeds 110 to 256000, data bits 5 to 8,
// stop bits 1, 1.5 (only where oneAndHalfStopBits says the platform has them) or 2.
Result<SerialSettings> parseSerialSettings(const QString &text,
                                           bool oneAndHalfStopBits = platformHasOneAndHalfStopBits);
