#pragma once

#include "LineEventCounters.h"
#include "PortLink.h"
#include "PortNumber.h"
#include "SerialSettings.h"
#include "TerminalLink.h"
#include "base/Result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// The program's serial port: a port number (mapped to a device), a settings text and
// a handshaking mode, opened and closed on request. A refused value or a failed open
// fails with a message the user can act on, and changes nothing.
//
// What the line brings is told as it is read: each byte once, in order. Only the loss
// of the line is told on the event loop's next turn, after the bytes that came before
// it, because the port closes itself then.
//
// Nothing here waits: opening tells its outcome by openFinished(), and a closed port
// whose line still had bytes queued lets its device go by itself once they are out
// (deviceReleased()).
class DeviceLink;
class NetworkLink;

class SerialPort : public TerminalLink
{
    Q_OBJECT

public:
    static constexpr int lowestPort = lowestPortNumber;
    static constexpr int highestPort = highestPortNumber;

    // How often the driver's line-error counters are read while the port is open.
    static constexpr int lineCounterPollMs = LineEventCounters::pollMs;
    // How long a closed port keeps its device for bytes still queued for a line that had
    // no room; what is left then is dropped.
    static constexpr int closeDrainMs = PortLink::closeDrainMs;

    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    int portNumber() const { return m_portNumber; }
    // Only while closed; the port number then decides again, not an address given.
    Result<> setPortNumber(int number);

    // A serial device server's address to open instead of what the port number stands
    // for ("rfc2217://HOST:PORT", "tcp://HOST:PORT"), as --port takes one; empty returns
    // to the port number. Only while closed; refused when it is not an address.
    Result<> setPortAddress(const QString &address);

    QString settings() const;                  // e.g. "19200,n,8,1"
    Result<> setSettings(const QString &text); // refused: the old settings stay

    Handshaking handshaking() const { return m_handshaking; }
    Result<> setHandshaking(Handshaking mode); // refused: the old mode stays

    bool isOpen() const override;
    // Starts opening portNumber() (or the address given) with settings() and
    // handshaking(). openFinished() tells the outcome, once for every call and always on
    // a later turn of the event loop, a refusal (already open) included.
    void open();
    // Whether an open() has yet to tell its outcome.
    bool isOpening() const;
    // Closes the port at once, or cancels an opening without a word (no openFinished()
    // for it). Does nothing on a closed port. Returns at once: bytes the line has not
    // taken yet keep the device until they are out or closeDrainMs has passed, then
    // deviceReleased() follows; opening again meanwhile drops them.
    void close();
    // The same, but nothing more goes out: bytes the line has not taken yet are dropped
    // and the device let go now (the program is ending on a signal).
    void closeAtOnce();
    // Closed, but still holding its device while queued bytes go out.
    bool isClosing() const;

    // Sends at once, as one write on the line. Refused on a closed port; unavailable when
    // the system refused the bytes: the device is gone, and the port reports the loss
    // (connectionLost) on the event loop's next turn. Bytes a held-off line keeps queued
    // count as sent.
    Result<> write(const QByteArray &bytes) override;

    // Throws away what the line brought and nobody has read yet.
    void discardReceived();

    // The device the current port number stands for (after the port map), or the
    // address given; while the port is open, the device or address that was opened.
    QString deviceName() const;
    // The port as messages name it: "port 3 (/dev/ttyUSB0)", "port 3
    // (rfc2217://server:2217)", or "port tcp://server:4001" for an address given alone.
    QString label() const;

signals:
    // How an open() went: the failure's message is the sentence the user is shown.
    void openFinished(const Result<> &outcome);
    // A closed port let go of its device.
    void deviceReleased();
    // And, as a TerminalLink: dataReceived(), the bytes received since the last
    // delivery, in order, each byte once; lineError(); connectionLost() when the device
    // vanished (adapter pulled, pty closed), the failure's message the sentence the user
    // is shown.
    // Every write and every read on the line, as it happens, for a traffic log.
    void bytesWritten(const QByteArray &bytes);
    void bytesRead(const QByteArray &bytes);

private:
    void readIncoming();
    void tellLineError(LineError error);
    void onLinkOpened(const Result<> &outcome);
    void refuseOpen(const QString &message);
    void reportLoss();
    void closeLostPort();
    PortLink &linkFor(const QString &name);
    QString portLabel(const QString &device) const;

    // Children, so that they follow the port to another thread if it moves (and so that
    // a test finds the device link to give it line-error counts of its own).
    DeviceLink *m_device = nullptr;
    NetworkLink *m_network = nullptr;
    PortLink *m_link = nullptr;
    QString m_address;
    QString m_openDevice;
    int m_portNumber = 1;
    SerialSettings m_settings;
    Handshaking m_handshaking = Handshaking::None;
    bool m_lossPending = false;
    // Closes a lost port on the loop's next turn: closing from inside the link's own
    // signal would pull the link from under the code that emits it.
    QTimer m_lossTurn{this};
    // An opening of the link under way, and refusals still to be told.
    bool m_linkOpening = false;
    QList<Failure> m_refusals;
    QTimer m_refusalTurn{this};
    // What the line brought while it opened is told on the turn after the opening.
    QTimer m_heldTurn{this};
};
