/*
 * Lists the serial devices Qt's enumeration finds, each with the link under the stable folder that
 * leads to it, found by comparing canonical paths. Decides whether a path is a serial port,
 * counting Linux pseudo-terminals as one, and builds the advice and command shown when a port
 * number has no device.
 */
#include "SerialDevices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SerialDevices", text);
}

QString canonical(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    // A path that cannot be resolved (one that does not exist) is compared as written.
    return target.isEmpty() ? path : target;
}

#ifdef Q_OS_LINUX
// Unix98 pty slaves (/dev/pts/N) have majors 136 to 143.
bool isPseudoTerminalStatus(const struct stat &status)
{
    if (!S_ISCHR(status.st_mode))
        return false;
    const auto deviceMajor = major(status.st_rdev);
    return deviceMajor >= 136 && deviceMajor <= 143;
}
#endif

bool isPseudoTerminalPath([[maybe_unused]] const QString &path)
{
#ifdef Q_OS_LINUX
    struct stat status = {};
    // stat follows links, so a link to /dev/pts/N counts as a pseudo-terminal too.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 &&
           isPseudoTerminalStatus(status);
#else
    return false;
#endif
}

} // namespace

namespace SerialDevices {

QList<SerialDevice> present()
{
    QList<SerialDevice> devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        devices += SerialDevice{info.systemLocation(), stablePathOf(info.systemLocation()),
                                info.description(), info.manufacturer(), info.serialNumber()};
    }
    // Sorting by path also fixes which device mapAdvice offers first.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice &a, const SerialDevice &b) { return a.path < b.path; });
    return devices;
}

QString stablePathOf([[maybe_unused]] const QString &device, [[maybe_unused]] const QString &folder)
{
#ifdef Q_OS_WIN
    return {};
#else
    const QString target = canonical(device);
    const QDir links(folder);
    // Sorted by name, so when several links lead to one device, the first by name is returned.
    const QStringList names =
        links.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        QString link = links.filePath(name);
        if (QFileInfo(link).canonicalFilePath() == target)
            return link;
    }
    return {};
#endif
}

bool isSerialPort(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    // A pseudo-terminal counts without enumerating the devices at all.
    if (isPseudoTerminalPath(path))
        return true;
    const QString target = canonical(path);
    const QList<SerialDevice> devices = present();
    // Both sides are resolved, so a /dev/serial/by-id/ link matches the device it leads to.
    return std::any_of(devices.begin(), devices.end(),
                       [&](const SerialDevice &d) { return canonical(d.path) == target; });
}

bool isPseudoTerminal([[maybe_unused]] int descriptor)
{
#ifdef Q_OS_LINUX
    struct stat status = {};
    // A negative descriptor is refused before fstat is called.
    return descriptor >= 0 && ::fstat(descriptor, &status) == 0 && isPseudoTerminalStatus(status);
#else
    return false;
#endif
}

QString mapCommand(int portNumber, const QString &device)
{
    return QStringLiteral("qvt-download-list ports map %1 %2").arg(portNumber).arg(device);
}

QString mapAdvice(int portNumber, const QList<SerialDevice> &devices)
{
    if (devices.isEmpty())
        return tr("No serial device was found on this computer.");
    QStringList paths;
    for (const SerialDevice &device : devices)
        paths += device.path;
    // The text names the device by its plain path, but the command maps its stable name where it
    // has one, e.g. "To use /dev/ttyUSB0 as port 3" followed by a command with its
    // /dev/serial/by-id/ link.
    const SerialDevice &first = devices.constFirst();
    return tr("Serial devices present: %1. To use %2 as port %3:\n%4")
        .arg(paths.join(QStringLiteral(", ")), first.path)
        .arg(portNumber)
        .arg(mapCommand(portNumber, first.preferredPath()));
}

} // namespace SerialDevices
