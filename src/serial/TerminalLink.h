#pragma once

#include "LineError.h"
#include "base/Result.h"

#include <QByteArray>
#include <QObject>

// The line to a terminal, as a transfer sees it: what it writes, and what the line
// brings. The serial port is one; a test or a fuzzer puts its own in its place.
class TerminalLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isOpen() const = 0;
    // One write on the line; the terminal takes the bytes of one read as one record. A
    // failure means the line refused them: it went away, and its loss is reported on
    // the event loop's next turn.
    virtual Result<> write(const QByteArray &bytes) = 0;

signals:
    // What the terminal sent, one read's bytes.
    void dataReceived(const QByteArray &bytes);
    void lineError(LineError error);
    // The line went away; the port is already closed.
    void connectionLost(const Failure &lost);
};
