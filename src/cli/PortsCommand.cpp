/*
 * Implements the ports command: listing the serial devices and the port-number map, the same as
 * JSON, and changing the map. Answers go through out() to the standard output and refusals through
 * refuse() to the standard error, each flushed at once so that the two streams stay in order. Each
 * command that reads or writes the map first checks PortMap::readable() and ends with
 * FileNotWritten when it fails. On Windows port N is always COMN, so map and unmap refuse with
 * Usage, and the listing states that rule.
 */
#include "PortsCommand.h"

#include "base/AppSettings.h"
#include "serial/PortAddress.h"
#include "serial/PortMap.h"
#include "serial/SerialDevices.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>

namespace {

void out(const QString &text)
{
    // Text is written in the local 8-bit encoding, one line per call.
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

void refuse(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString settingsFile()
{
    return AppSettings::filePath();
}

// Device paths are indented two spaces and their details four; the labels are padded to the 14
// characters of "serial number:", so the values line up. Empty fields are left out.
QStringList deviceLines(const QList<SerialDevice> &devices)
{
    if (devices.isEmpty())
        return {QStringLiteral("  No serial device was found on this computer.")};
    QStringList lines;
    for (const SerialDevice &device : devices) {
        lines += QStringLiteral("  ") + device.path;
        const std::pair<const char *, QString> fields[] = {
            {"stable path:  ", device.stablePath},
            {"description:  ", device.description},
            {"manufacturer: ", device.manufacturer},
            {"serial number:", device.serialNumber},
        };
        for (const auto &[name, value] : fields) {
            if (!value.isEmpty())
                lines += QStringLiteral("    %1 %2").arg(QLatin1String(name), value);
        }
    }
    return lines;
}

// Beside a mapped device, whether it is there; beside an address, what it is, since
// only opening the port can tell whether its server answers.
QString mappedKind(const QString &device)
{
    // Anything that is not an address is taken as a device path and only checked for existence.
    if (!PortAddress::looksLikeAddress(device))
        return QFileInfo::exists(device) ? QStringLiteral("(present)")
                                         : QStringLiteral("(not present)");
    const auto address = PortAddress::parse(device);
    if (!address)
        return QStringLiteral("(not a valid address)");
    return address->kind() == PortAddress::Kind::Rfc2217
               ? QStringLiteral("(serial device server, RFC 2217)")
               : QStringLiteral("(serial device server, raw TCP)");
}

QStringList mapLines()
{
#ifdef Q_OS_WIN
    // Windows has no map: the rule is the whole answer.
    return {QStringLiteral("  Port N is COMN.")};
#else
    const auto ports = PortMap::mappedPorts();
    if (ports.isEmpty()) {
        // The default rule counts from zero: port 1 is /dev/ttyS0.
        return {QStringLiteral("  None is mapped: port N is /dev/ttyS<N-1>. To map one:"),
                QStringLiteral("  qvt-download-list ports map N DEVICE")};
    }
    QStringList lines;
    for (const auto &[number, device] : ports)
        lines += QStringLiteral("  %1  %2  %3").arg(number, 3).arg(device, mappedKind(device));
    return lines;
#endif
}

} // namespace

namespace PortsCommand {

// With quiet, the map is still checked for readability and the exit status still tells the result,
// but nothing is printed.
ExitStatus list(bool quiet)
{
    if (const auto readable = PortMap::readable(); !readable) {
        refuse(readable.failure().message());
        return ExitStatus::FileNotWritten;
    }
    QStringList lines{QStringLiteral("Serial devices:")};
    lines += deviceLines(SerialDevices::present());
    lines += QString();
#ifdef Q_OS_WIN
    lines += QStringLiteral("Port numbers:");
#else
    lines += QStringLiteral("Port numbers mapped in %1:").arg(settingsFile());
#endif
    lines += mapLines();
    if (!quiet)
        out(lines.join(u'\n'));
    return ExitStatus::Success;
}

// Unlike list, this never fails: a map that cannot be read gives an empty "map", and the status is
// whatever the caller passes in.
void printJson(int status)
{
    QJsonArray devices;
    for (const SerialDevice &device : SerialDevices::present()) {
        devices.append(QJsonObject{
            {QStringLiteral("path"), device.path},
            {QStringLiteral("stablePath"), device.stablePath},
            {QStringLiteral("description"), device.description},
            {QStringLiteral("manufacturer"), device.manufacturer},
            {QStringLiteral("serialNumber"), device.serialNumber},
        });
    }
    QJsonArray map;
#ifndef Q_OS_WIN
    if (PortMap::readable()) {
        for (const auto &[number, device] : PortMap::mappedPorts())
            map.append(
                QJsonObject{{QStringLiteral("port"), number}, {QStringLiteral("device"), device}});
    }
#endif
    const QJsonObject document{{QStringLiteral("status"), status},
                               {QStringLiteral("devices"), devices},
                               {QStringLiteral("map"), map}};
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

ExitStatus map([[maybe_unused]] int portNumber, [[maybe_unused]] const QString &device,
               [[maybe_unused]] bool quiet)
{
#ifdef Q_OS_WIN
    refuse(QStringLiteral("On Windows port N is COMN: there is no map to change."));
    return ExitStatus::Usage;
#else
    // Written over, a file that could not be read would lose whatever it held.
    if (const auto readable = PortMap::readable(); !readable) {
        refuse(readable.failure().message());
        return ExitStatus::FileNotWritten;
    }
    // The command line checked that an address is one; its server need not be up yet.
    if (PortAddress::looksLikeAddress(device)) {
        // An address is stored as given; nothing connects to it here.
        if (const Result<> mapped = PortMap::map(portNumber, device); !mapped) {
            refuse(mapped.failure().message());
            return ExitStatus::FileNotWritten;
        }
        if (!quiet) {
            out(QStringLiteral("Port %1 is now %2, a line on a serial device server.")
                    .arg(portNumber)
                    .arg(device));
        }
        return ExitStatus::Success;
    }
    // A device path must exist and be a serial port; otherwise the refusal adds advice built from
    // the devices present.
    if (!QFileInfo::exists(device)) {
        refuse(QStringLiteral("%1 does not exist. %2")
                   .arg(device, SerialDevices::mapAdvice(portNumber, SerialDevices::present())));
        return ExitStatus::Usage;
    }
    if (!SerialDevices::isSerialPort(device)) {
        refuse(QStringLiteral("%1 is not a serial port. %2")
                   .arg(device, SerialDevices::mapAdvice(portNumber, SerialDevices::present())));
        return ExitStatus::Usage;
    }
    const QString stable = SerialDevices::stablePathOf(device);
    // The stable path is stored when there is one, so the mapping survives the device being
    // renumbered; with none, the path given is stored.
    const QString mapped = stable.isEmpty() ? device : stable;
    if (const Result<> written = PortMap::map(portNumber, mapped); !written) {
        refuse(written.failure().message());
        return ExitStatus::FileNotWritten;
    }
    if (quiet)
        return ExitStatus::Success;
    if (mapped == device)
        out(QStringLiteral("Port %1 is now %2.").arg(portNumber).arg(device));
    else {
        out(QStringLiteral("Port %1 is now %2, the stable name of %3: it stays the same "
                           "whichever USB socket the adapter is plugged into.")
                .arg(portNumber)
                .arg(mapped, device));
    }
    return ExitStatus::Success;
#endif
}

ExitStatus unmap([[maybe_unused]] int portNumber, [[maybe_unused]] bool quiet)
{
#ifdef Q_OS_WIN
    refuse(QStringLiteral("On Windows port N is COMN: there is no map to change."));
    return ExitStatus::Usage;
#else
    if (const auto readable = PortMap::readable(); !readable) {
        refuse(readable.failure().message());
        return ExitStatus::FileNotWritten;
    }
    // Unmapping a port that was not mapped is not an error: nothing is written, and the command
    // still succeeds.
    const bool wasMapped = PortMap::mappedDevice(portNumber).has_value();
    if (const Result<> unmapped = wasMapped ? PortMap::unmap(portNumber) : Result<>(); !unmapped) {
        refuse(unmapped.failure().message());
        return ExitStatus::FileNotWritten;
    }
    if (quiet)
        return ExitStatus::Success;
    out((wasMapped ? QStringLiteral("Port %1 is no longer mapped: it is %2 again.")
                   : QStringLiteral("Port %1 was not mapped: it is %2."))
            .arg(portNumber)
            .arg(PortMap::deviceFor(portNumber)));
    return ExitStatus::Success;
#endif
}

} // namespace PortsCommand
