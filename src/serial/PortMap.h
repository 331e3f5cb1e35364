#pragma once

#include "base/Result.h"

#include <QList>
#include <QSettings>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

// Which device a port number stands for. On Windows port N is COMN. Elsewhere the
// settings store may map it in section "Ports", key "COM<N>", to a device
// (COM3=/dev/ttyUSB0) or to a serial device server's address
// (COM3=rfc2217://server:2217, see PortAddress); otherwise it is /dev/ttyS<N-1>. The store is read
// afresh at every call, so a mapping edited while the program runs counts at the next open.
namespace PortMap {

QString deviceFor(int portNumber);

// Why the map cannot be trusted: the settings file exists but could not be read. A
// port opened then would be the default device, which may be another terminal.
Result<> readable();

// The device the settings store maps the port to, if any (never on Windows).
std::optional<QString> mappedDevice(int portNumber);

// Every port number the settings store maps, with its device, lowest number first.
QList<std::pair<int, QString>> mappedPorts();

// Writes or removes the mapping of portNumber in the settings store; fails when the
// store could not be written.
Result<> map(int portNumber, const QString &device);
Result<> unmap(int portNumber);

// Every change of the map, by this program or the simulator: under the map's lock,
// which every one of them takes, the store is read afresh from its file, edit changes
// it and it is written back, so that no entry another program wrote is lost. Fails
// when the store could not be written.
Result<> change(const std::function<void(QSettings &)> &edit);

// The key that maps the port: "COM<N>" in section "Ports".
QString settingsKey(int portNumber);

} // namespace PortMap
