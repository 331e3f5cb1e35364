#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// How one terminal's send or receive went, for --json.
struct TerminalReport
{
    QString port;       // as --port gave it
    QString device;     // the device or the address it stands for
    int status = 0;     // the exit status a run on it alone ends with
    qint64 records = 0; // acknowledged (send) or uploaded (receive)
    double seconds = 0;
    QString message; // the last thing said about it
};

namespace RunReport {

// {"status": N, "terminals": [{"port": ..., "device": ..., "status": N, "records": N,
// "seconds": F, "message": ...}, ...]}, one entry per terminal in the order given.
QByteArray json(int status, const QList<TerminalReport> &terminals);
// The same on the standard output.
void print(int status, const QList<TerminalReport> &terminals);

} // namespace RunReport
