#pragma once

// What the command line ends with, for scripts to branch on.
enum class ExitStatus
{
    Success = 0,
    Usage = 2,               // an unknown option, a missing or bad argument
    ListRejected = 3,        // the list could not be read or was rejected
    PortFailed = 4,          // the port could not be opened or refused its settings
    TransferFailed = 5,      // the terminal failed the transfer: time-out, memory full, ...
    ConnectionLost = 6,      // the device went away during the transfer
    NoUpload = 7,            // no upload within the time given
    FileNotWritten = 8,      // the received list or the traffic log could not be written
    SomeTerminalsFailed = 9, // many terminals at once: at least one did not succeed
    SignalBase = 128,        // ended by a signal: 128 + its number (130 for Ctrl-C, 143 SIGTERM)
};

constexpr int exitCode(ExitStatus status)
{
    return static_cast<int>(status);
}
