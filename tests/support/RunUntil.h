#pragma once

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <functional>

// Runs the event loop until done() holds, or timeoutMs has passed; whether it holds. The
// condition is looked at whenever the loop has nothing left to do: unlike QTest's waits,
// which sleep between looks, a transfer paced by a quick terminal goes at its own speed.
inline bool runUntil(const std::function<bool()> &done, int timeoutMs = 30000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection looking = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
            if (done())
                loop.quit();
        });
    deadline.start(timeoutMs);
    loop.exec();
    QObject::disconnect(looking);
    return done();
}
