#pragma once

#include <QByteArray>

// Where the download writes: the serial port, or whatever stands at the terminal's end.
class TerminalLink
{
public:
    virtual ~TerminalLink() = default;
    virtual bool isOpen() const = 0;
    // One write on the line; the terminal takes the bytes of one read as one record.
    virtual void send(const QByteArray &bytes) = 0;
};
