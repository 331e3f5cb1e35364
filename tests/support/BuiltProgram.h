#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

// A program of this build, from the path relative to the running test or benchmark
// that qvt_define_program_paths() gives it, wherever it is run from.
inline QString builtProgram(const char *relativePath)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QLatin1String(relativePath));
}
