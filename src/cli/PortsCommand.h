#pragma once

#include "ExitStatus.h"

#include <QString>

// The ports command: what serial devices this computer has, which device each port
// number stands for, and changes to that map in the per-user settings the window reads.
// Answers go to the standard output, unless quiet, refusals to the standard error.
namespace PortsCommand {

ExitStatus list(bool quiet);
// --json: {"status": N, "devices": [{"path": ..., "stablePath": ..., "description": ...,
// "manufacturer": ..., "serialNumber": ...}, ...], "map": [{"port": N, "device": ...}, ...]}
// on the standard output; the map is empty when it could not be read.
void printJson(int status);
// Maps portNumber (already checked to be 1 to 255) to device, or to its stable name.
ExitStatus map(int portNumber, const QString &device, bool quiet);
ExitStatus unmap(int portNumber, bool quiet);

} // namespace PortsCommand
