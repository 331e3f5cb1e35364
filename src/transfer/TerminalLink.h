#pragma once

#include <QByteArray>

// Where the download writes: the serial port, or whatever stands at the terminal's end.
class TerminalLink
{
public:
    virtual ~TerminalLink() = default;
    virtual bool isOpen() const = 0;
    // One write on the line; the terminal takes the bytes of one read as one record.
    // False when the line refused them: the device went away, and its loss is reported
    // on the event loop's next turn.
    virtual bool send(const QByteArray &bytes) = 0;
    // Hands what the line brought to its receivers now, instead of on the event loop's
    // next turn. Called by the download between its passes, outside every signal of
    // the line.
    virtual void handOverReceived() {}
};
