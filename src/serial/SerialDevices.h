#pragma once

#include <QList>
#include <QString>

// One serial device this computer has now, as Qt's port enumeration finds it.
struct SerialDevice
{
    QString path;       // /dev/ttyUSB0 (COM3 on Windows)
    QString stablePath; // its name under /dev/serial/by-id/, empty where it has none
    QString description;
    QString manufacturer;
    QString serialNumber;

    // The name to map a port number to: the stable one where there is one, since
    // /dev/ttyUSB0 may become /dev/ttyUSB1 when adapters are plugged in another order.
    QString preferredPath() const { return stablePath.isEmpty() ? path : stablePath; }
};

namespace SerialDevices {

inline constexpr auto stableFolder = "/dev/serial/by-id";

// The serial devices present, sorted by path.
QList<SerialDevice> present();

// The link in folder that leads to device (after links on both sides), or empty.
QString stablePathOf(const QString &device,
                     const QString &folder = QString::fromLatin1(stableFolder));

// Whether path (or what it links to) is a serial device Qt finds, or a pseudo-terminal,
// which stands in for one (the simulator's, a test's).
bool isSerialPort(const QString &path);

// Whether the open file descriptor is a pseudo-terminal's slave (Linux; false elsewhere).
bool isPseudoTerminal(int descriptor);

// The command that maps portNumber to device, as a user types it.
QString mapCommand(int portNumber, const QString &device);

// What to do when portNumber has no device: the serial devices present and the command
// that maps the first of them to portNumber, or that none was found.
QString mapAdvice(int portNumber, const QList<SerialDevice> &devices);

} // namespace SerialDevices
