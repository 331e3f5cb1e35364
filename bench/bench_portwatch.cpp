// The reconnect watch: CPU used while a lost port waits for its device to come back,
// as a share of one core, and the cost of one look.

#include "PortOpening.h"
#include "ProcessFigures.h"
#include "PseudoTerminal.h"
#include "TestSettings.h"

#include "serial/PortMap.h"
#include "serial/PortWatcher.h"
#include "serial/SerialPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int watchSeconds = 10;
    constexpr int looks = 100000;
    constexpr int portNumber = 4;

    const TestSettings settings;
    const QString link = settings.folder() + QStringLiteral("/usb-adapter");

    auto pty = std::make_unique<PseudoTerminal>();
    QFile::link(pty->slavePath(), link);
    (void)PortMap::map(portNumber, link); // a scratch store; the open below would fail

    SerialPort port;
    PortWatcher watcher(port);
    if (!port.setPortNumber(portNumber) || !openAndWait(port)) {
        std::fprintf(stderr, "bench_portwatch: the port did not open\n");
        return 1;
    }
    pty.reset(); // the cable pulled
    QFile::remove(link);
    QElapsedTimer lossWait;
    lossWait.start();
    while (!watcher.isWatching() && lossWait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!watcher.isWatching()) {
        std::fprintf(stderr, "bench_portwatch: the port never reported its device lost\n");
        return 1;
    }

    // The program idle but for the watch, as the window is after a pull.
    const double cpuBefore = ProcessFigures::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(watchSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = ProcessFigures::cpuSeconds() - cpuBefore;
    const double seconds = double(wall.elapsed()) / 1000.0;

    // One look at a time, back to back, for its own cost.
    const double lookBefore = ProcessFigures::cpuSeconds();
    for (int i = 0; i < looks; ++i)
        watcher.check();
    const double perLookUs = (ProcessFigures::cpuSeconds() - lookBefore) / looks * 1e6;

    std::printf("reconnect watch, device absent, one look every %d ms:\n",
                PortWatcher::checkIntervalMs);
    std::printf("  CPU over %.1f s of waiting: %.3f ms, %.4f %% of one core\n", seconds,
                cpu * 1000.0, cpu / seconds * 100.0);
    std::printf("  one look: %.2f us CPU, %.5f %% of one core at one look a second\n", perLookUs,
                perLookUs / 1e6 * 1000.0 / PortWatcher::checkIntervalMs * 100.0);
    return watcher.isWatching() ? 0 : 1;
}
