/*
 * Builds the --json documents that the command line writes on the standard output. json() and
 * print() report a run across terminals; check, received and usageError build one document for
 * another outcome, which printDocument writes. Each document is compact JSON followed by a
 * newline, so every report is exactly one line that a script can read with a single line read, and
 * each write is flushed at once.
 */
#include "RunReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace RunReport {

// Terminals appear in the order of the list passed in; this builds the text without printing it.
QByteArray json(int status, const QList<TerminalReport> &terminals)
{
    QJsonArray entries;
    for (const TerminalReport &terminal : terminals) {
        entries.append(QJsonObject{
            {QStringLiteral("port"), terminal.port},
            {QStringLiteral("device"), terminal.device},
            {QStringLiteral("status"), terminal.status},
            {QStringLiteral("records"), terminal.records},
            {QStringLiteral("seconds"), terminal.seconds},
            {QStringLiteral("message"), terminal.message},
        });
    }
    const QJsonObject report{{QStringLiteral("status"), status},
                             {QStringLiteral("terminals"), entries}};
    // Compact output holds no newline of its own, so the one added ends the only line.
    return QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n';
}

void print(int status, const QList<TerminalReport> &terminals)
{
    const QByteArray text = json(status, terminals);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

QJsonObject check(int status, const QString &file, qint64 records, const QString &message)
{
    return QJsonObject{{QStringLiteral("status"), status},
                       {QStringLiteral("file"), file},
                       {QStringLiteral("records"), records},
                       {QStringLiteral("message"), message}};
}

QJsonObject received(int status, const QString &folder, const KeptUploads::Listing &listing)
{
    QJsonArray uploads;
    // Entries keep the order of listing.entries.
    for (const KeptUploads::Entry &entry : listing.entries) {
        uploads.append(QJsonObject{
            {QStringLiteral("path"), entry.path},
            {QStringLiteral("started"), entry.started.toString(Qt::ISODate)},
            {QStringLiteral("records"),
             entry.records ? QJsonValue(qint64(*entry.records)) : QJsonValue()},
            {QStringLiteral("bytes"), entry.size},
            {QStringLiteral("ended"),
             entry.complete ? QStringLiteral("well") : QStringLiteral("cut off")},
        });
    }
    return QJsonObject{{QStringLiteral("status"), status},
                       {QStringLiteral("folder"), folder},
                       {QStringLiteral("uploads"), uploads},
                       {QStringLiteral("failures"), QJsonArray::fromStringList(listing.failures)}};
}

QJsonObject usageError(int status, const QString &message)
{
    // The same status-and-message shape serves any command that stopped before running.
    return QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("message"), message}};
}

void printDocument(const QJsonObject &document)
{
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace RunReport
