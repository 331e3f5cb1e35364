#pragma once

#include "serial/SerialPort.h"

#include <QSerialPort>
#include <sys/ioctl.h>

// Bytes a device port's line brought that the port has not read yet: what the system
// holds for it and what Qt's own port holds, read from outside the port.
inline qsizetype bytesWaitingInLine(const SerialPort &port)
{
    const auto *device = port.findChild<QSerialPort *>();
    if (!device || !device->isOpen())
        return 0;
    int inSystem = 0;
    if (::ioctl(device->handle(), FIONREAD, &inSystem) != 0)
        inSystem = 0;
    return device->bytesAvailable() + inSystem;
}
