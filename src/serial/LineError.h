#pragma once

// Faults the line itself reports, apart from the bytes it carries.
enum class LineError
{
    Break,
    Framing,
    Overrun,
    ReceiveOverflow,
    Parity,
    TransmitFull,
    ConfigurationLost,
};
