#pragma once

#include "transfer/KeptUploads.h"

#include <QByteArray>
#include <QJsonObject>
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

// check: {"status": N, "file": ..., "records": N, "message": ...}, the message empty
// when the list passed.
QJsonObject check(int status, const QString &file, qint64 records, const QString &message);
// received: {"status": N, "folder": ..., "uploads": [{"path": ..., "started": ISO time,
// "records": N or null when too large to count, "bytes": N, "ended": "well" or
// "cut off"}, ...], "failures": [...]}, newest first.
QJsonObject received(int status, const QString &folder, const KeptUploads::Listing &listing);
// A command that never ran: {"status": N, "message": ...}.
QJsonObject usageError(int status, const QString &message);
// One document on one line of the standard output.
void printDocument(const QJsonObject &document);

} // namespace RunReport
