#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The lines a program wrote, in order, empty ones left out.
inline QStringList outputLines(const QByteArray &output)
{
    return QString::fromLocal8Bit(output).split(u'\n', Qt::SkipEmptyParts);
}

// The same without its progress: into a pipe, that comes as plain lines of its own, each
// starting with "[".
inline QStringList messageLines(const QByteArray &output)
{
    QStringList lines = outputLines(output);
    lines.removeIf([](const QString &line) { return line.startsWith(u'['); });
    return lines;
}
