/*
 * Reads a device's line-error counts from the driver through Linux's TIOCGICOUNT ioctl. On other
 * systems, or where the ioctl is not defined, it always reports that the device cannot tell.
 */
#include "LineEventCounters.h"

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

std::optional<LineEventCounters::Counts>
DriverLineEventCounters::read([[maybe_unused]] int fileDescriptor)
{
#if defined(Q_OS_LINUX) && defined(TIOCGICOUNT)
    // Real UARTs and several USB adapters count line errors; a pty answers ENOTTY.
    serial_icounter_struct counters{};
    // A negative descriptor means no open port; any ioctl failure gives nothing rather than zero
    // counts.
    if (fileDescriptor < 0 || ::ioctl(fileDescriptor, TIOCGICOUNT, &counters) != 0)
        return std::nullopt;
    Counts counts;
    counts.frame = static_cast<unsigned>(counters.frame);
    counts.parity = static_cast<unsigned>(counters.parity);
    counts.overrun = static_cast<unsigned>(counters.overrun);
    counts.brk = static_cast<unsigned>(counters.brk);
    counts.bufferOverrun = static_cast<unsigned>(counters.buf_overrun);
    return counts;
#else
    return std::nullopt;
#endif
}
