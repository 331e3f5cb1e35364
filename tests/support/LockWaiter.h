#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>
#include <QtGlobal>

// Whether the process waits for a flock() on a file (the map's, the kept folder's):
// /proc/locks marks a waiter with "->".
inline bool waitsForALock(qint64 pid)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray waiter = " " + QByteArray::number(pid) + " ";
    for (const QByteArray &line : locks.readAll().split('\n')) {
        if (line.contains("-> FLOCK") && line.contains(waiter))
            return true;
    }
    return false;
}

// Waits until process waits for such a lock, or has ended; false when neither came
// within timeoutMs.
inline bool untilWaitingForALockOrEnded(const QProcess &process, int timeoutMs)
{
    return QTest::qWaitFor(
        [&process] {
            return waitsForALock(process.processId()) || process.state() == QProcess::NotRunning;
        },
        timeoutMs);
}
