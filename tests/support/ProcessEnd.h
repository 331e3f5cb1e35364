#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QProcess>
#include <QTest>

// Waits, with the event loop running, until process has ended; true when it ended on its
// own within timeoutMs, neither crashed nor killed.
[[nodiscard]] inline bool endedNormally(QProcess &process, int timeoutMs)
{
    return QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; },
                           timeoutMs) &&
           process.exitStatus() == QProcess::NormalExit;
}

// A program a test left running ends with the test.
inline void stopIfRunning(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished();
}

// Waits, with the event loop running, until what process wrote to its standard error
// (gathered into collected) holds text; false when it did not within timeoutMs, or the
// process ended without writing it.
[[nodiscard]] inline bool waitForStandardError(QProcess &process, QByteArray &collected,
                                               QByteArrayView text, int timeoutMs)
{
    const auto gather = [&] {
        collected += process.readAllStandardError();
        return collected.contains(text);
    };
    return QTest::qWaitFor([&] { return gather() || process.state() == QProcess::NotRunning; },
                           timeoutMs) &&
           gather();
}
