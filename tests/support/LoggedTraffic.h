#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QTest>

// Waits, with the event loop running, until the traffic log at logPath holds text: what
// a test waits on when the program must have read a byte (an upload's STX, say) before
// the terminal goes on.
[[nodiscard]] inline bool waitForLogged(const QString &logPath, QByteArrayView text, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            QFile log(logPath);
            return log.open(QIODevice::ReadOnly) && log.readAll().contains(text);
        },
        timeoutMs);
}
