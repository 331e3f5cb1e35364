/*
 * Turns a TelnetCodec event into one line of text so that test failures compare readable strings,
 * naming the option by its number unless it is the COM-PORT-OPTION.
 */
#pragma once

#include "serial/TelnetCodec.h"

#include <QString>
#include <array>

// A codec's event in words, so that a comparison of events reads plainly: "SET-STOPSIZE 1
// instead of 2", "line fault parity", "option 24 subnegotiation too long".
inline QString describe(const TelnetCodec::Event &event)
{
    using Kind = TelnetCodec::Event::Kind;
    // Only the TooLong text uses this name; code 24, for example, gives "option 24".
    const QString option = event.code == TelnetCodec::comPortOption
                               ? QStringLiteral("COM-PORT-OPTION")
                               : QStringLiteral("option %1").arg(event.code);
    switch (event.kind) {
    case Kind::ComPortOff:
        return QStringLiteral("client COM-PORT-OPTION off");
    case Kind::Differs:
        return QStringLiteral("%1 %2 instead of %3")
            .arg(TelnetCodec::commandName(TelnetCodec::ComPortCommand(event.code)))
            .arg(event.value)
            .arg(event.requested);
    case Kind::LineFault: {
        // Indexed by the fault's numeric value, so these four names must stay in the order of its
        // enumerators.
        static const std::array<const char *, 4> faults = {"overrun", "parity", "framing", "break"};
        return QStringLiteral("line fault %1").arg(QLatin1String(faults[std::size_t(event.fault)]));
    }
    case Kind::TooLong:
        return QStringLiteral("%1 subnegotiation too long").arg(option);
    case Kind::Unsettled:
        return QStringLiteral("more than %1 option requests").arg(TelnetCodec::mostOptionRequests);
    }
    // Reached only for a kind outside the cases above, and yields an empty text.
    return {};
}
