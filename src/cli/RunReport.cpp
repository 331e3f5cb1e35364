#include "RunReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace RunReport {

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
    return QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n';
}

void print(int status, const QList<TerminalReport> &terminals)
{
    const QByteArray text = json(status, terminals);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace RunReport
