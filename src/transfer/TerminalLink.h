#pragma once

#include "base/Result.h"

#include <QByteArray>

// Where the download writes: the serial port, or whatever stands at the terminal's end.
class TerminalLink
{
public:
    virtual ~TerminalLink() = default;
    virtual bool isOpen() const = 0;
    // One write on the line; the terminal takes the bytes of one read as one record. A
    // failure means the line refused them: it went away, and its loss is reported on
    // the event loop's next turn.
    virtual Result<> send(const QByteArray &bytes) = 0;
};
