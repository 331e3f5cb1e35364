#pragma once

#include <QString>
#include <optional>

// Where the counts of line errors come from. The real source asks the driver
// (TIOCGICOUNT); a pty has none. Tests put in a source of their own.
class LineEventCounters
{
public:
    struct Counts
    {
        quint64 frame = 0;
        quint64 parity = 0;
        quint64 overrun = 0;
        quint64 brk = 0;
        quint64 bufferOverrun = 0;
        bool operator==(const Counts &) const = default;
    };

    // How often a device's counters are read while its port is open.
    static constexpr int pollMs = 100;

    virtual ~LineEventCounters() = default;
    // The counts now, or nothing when the device cannot tell.
    virtual std::optional<Counts> read(int fileDescriptor) = 0;
};

// The driver's counters (Linux TIOCGICOUNT); nothing elsewhere.
class DriverLineEventCounters : public LineEventCounters
{
public:
    std::optional<Counts> read(int fileDescriptor) override;
};
