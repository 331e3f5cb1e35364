#pragma once

#include <QByteArray>
#include <QtGlobal>

// What this process has used so far, as the benchmarks print it.
namespace ProcessFigures {

// A figure from /proc/self/status in kB, such as "VmRSS" or "VmHWM" (0 where there is none).
qint64 statusKb(const QByteArray &key);

// Starts the peak resident size (VmHWM) afresh from the current size; false where the
// kernel does not allow it.
bool resetPeakMemory();

// CPU time used, user and system, in seconds: unlike the wall clock it does not grow
// when other programs share the machine.
double cpuSeconds();

} // namespace ProcessFigures
