#pragma once

#include <QString>

// Which device a port number stands for. On Windows port N is COMN. Elsewhere the
// settings store may map it in section "Ports", key "COM<N>"; otherwise it is
// /dev/ttyS<N-1>. Read afresh at every open.
namespace PortMap {

QString deviceFor(int portNumber);

} // namespace PortMap
