#pragma once

#include "LineError.h"
#include "SerialSettings.h"
#include "base/Result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

// How the line is paced.
enum class Handshaking
{
    None,
    XOnXOff,
    RtsCts,
    RtsCtsXOnXOff,
};

// What a port is opened to: the number the user chose, the device or network address it
// stands for, and the words failures name it by ("port 3 (/dev/ttyUSB0)").
struct PortTarget
{
    int number = 1;
    QString name;
    QString label;
};

// One way to reach a serial line: a device of this computer, or a line behind a serial
// device server. SerialPort talks to whichever its port stands for, and keeps for itself
// what both share: the choice of port and settings, the delivery of received bytes from
// the event loop, and the report of a lost connection. A link only moves bytes and says
// what happened.
//
// Nothing here waits. Opening reports its outcome by opened() on a later turn of the
// event loop; closing lets the device go at once, or, while bytes the line had no room
// for are still queued, once they are out or closeDrainMs has passed (deviceReleased()).
class PortLink : public QObject
{
    Q_OBJECT

public:
    // How long a closed link keeps its line for bytes still queued; what is left then
    // is dropped.
    static constexpr int closeDrainMs = 1000;

    using QObject::QObject;

    // Starts opening target with the settings in force: opened() tells how it went,
    // once, never from inside this call. Only on a link that is closed, and no longer
    // closing either (dropQueueAndRelease()).
    virtual void open(const PortTarget &target, const SerialSettings &settings,
                      Handshaking handshaking) = 0;
    // Closes an open link, or cancels an opening without a word (no opened()). Returns
    // at once; does nothing on a closed link.
    virtual void beginClose() = 0;
    // Lets go at once of a device that beginClose() keeps while queued bytes drain: what is
    // still queued is dropped. Does nothing otherwise.
    virtual void dropQueueAndRelease() = 0;
    virtual bool isOpen() const = 0;
    virtual bool isOpening() const = 0;
    // Closed, but still holding the device while queued bytes go out.
    virtual bool isClosing() const = 0;

    // Puts settings in force on the open link. Refused, the failure's message names what
    // the line refused and why: "the speed 300 (Invalid argument)".
    virtual Result<> apply(const SerialSettings &settings, Handshaking handshaking) = 0;

    // Hands all bytes to the line at once, keeping in order what it cannot take yet;
    // fails (bytesRefused()) when the system refused them: the line is gone.
    virtual Result<> write(const QByteArray &bytes) = 0;
    // The line's bytes that came since the last call.
    virtual QByteArray readAll() = 0;
    // Bytes the line brought that readAll() has not handed over yet.
    virtual qsizetype bytesWaiting() const = 0;
    // Throws away what the line brought and readAll() did not take.
    virtual void discardInput() = 0;

    // Why a lost connection was lost, as the sentence about it ends: "the device was
    // removed or stopped answering".
    virtual QString lossReason() const = 0;

protected:
    // What a write the system refused fails with.
    static Failure bytesRefused(const PortTarget &target)
    {
        return Failure(FailureKind::PortUnavailable,
                       tr("The device of %1 refused the bytes.").arg(target.label));
    }
    // The sentence of an opening that failed, and of one that another program's hold on
    // the line refused.
    static QString cannotOpen(const PortTarget &target, const QString &reason)
    {
        return tr("Cannot open %1: %2.").arg(target.label, reason);
    }
    static QString heldElsewhere(const PortTarget &target)
    {
        return cannotOpen(target, tr("the port is in use by another program"));
    }

signals:
    // How an open() went; the failure's message is the whole sentence the user is shown.
    void opened(const Result<> &outcome);
    // A closed link let go of its device (at once, or after its queued bytes drained).
    void deviceReleased();
    // Bytes wait for readAll().
    void readyRead();
    // The line is gone. A link may say so more than once; the port takes the first.
    void lost();
    void lineError(LineError error);
};
