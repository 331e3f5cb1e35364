#pragma once

#include "ExitStatus.h"

#include <QString>

// The ports command: what serial devices this computer has, which device each port
// number stands for, and changes to that map in the per-user settings the window reads.
// Answers go to the standard output, refusals to the standard error.
namespace PortsCommand {

ExitStatus list();
// Maps portNumber (already checked to be 1 to 255) to device, or to its stable name.
ExitStatus map(int portNumber, const QString &device);
ExitStatus unmap(int portNumber);

} // namespace PortsCommand
