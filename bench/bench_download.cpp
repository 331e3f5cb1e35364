// Download List in the real window (offscreen, driven in-process) against the terminal
// simulator on a pty, the simulator running on a thread of its own as it does for the
// reference client. Prints:
//   1. microseconds per record for a whole list, next to the simulator's reference
//      client (bench_sim_reference, run from the same folder when it is there);
//   2. the CPU the program uses while a download waits for an ACK that never comes;
//   3. the peak memory of the process during a whole download;
//   4. what a traffic log (--log) costs: runs with and without one, alternating.
//
// bench_download [records] [runs] [wait seconds]   (defaults: 2400 records, 5 runs, 10 s)

#include "BoxAnswerer.h"
#include "ProcessFigures.h"
#include "QvtTerminal.h"
#include "TerminalThread.h"

#include "app/MainWindow.h"
#include "serial/AppSettings.h"
#include "serial/PortMap.h"
#include "serial/SerialPort.h"
#include "transfer/TrafficLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace ProcessFigures;

namespace {

constexpr int portNumber = 3;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Setup
{
    std::unique_ptr<TerminalThread> terminal;
    std::unique_ptr<MainWindow> window;
};

Setup connectedWindow(const QvtTerminalConfig &config, const QString &listPath)
{
    Setup setup;
    setup.terminal = std::make_unique<TerminalThread>(config);
    const QString device = setup.terminal->terminal()->slavePath();
    AppSettings::open()->setValue(QStringLiteral("Ports/") + PortMap::settingsKey(portNumber),
                                  device);
    setup.window = std::make_unique<MainWindow>();
    setup.window->show();
    setup.window->findChild<QComboBox *>(QStringLiteral("cboPort"))
        ->setEditText(QString::number(portNumber));
    setup.window->findChild<QPushButton *>(QStringLiteral("btnConnect"))->click();
    setup.window->setListFilePath(listPath);
    if (!setup.window->serialPort().isOpen())
        qFatal("the port did not open on %s", qPrintable(device));
    return setup;
}

QString writeList(const QString &folder, int records)
{
    // Records of 16 characters, as the reference client sends them.
    QByteArray text;
    for (int i = 0; i < records; ++i)
        text += QByteArray("REC") + QByteArray::number(i).rightJustified(13, '0') + "\r\n";
    const QString path = folder + QStringLiteral("/list.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// One run of the reference client (bench_sim_reference beside this program): its
// microseconds per record, or a negative number when it is not there or failed.
double referenceRun(int records)
{
    const QString program = QCoreApplication::applicationDirPath() + "/bench_sim_reference";
    if (!QFile::exists(program))
        return -1;
    QProcess process;
    process.start(program, {QString::number(records), QStringLiteral("1")});
    if (!process.waitForFinished(300000))
        return -1;
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const auto match =
        QRegularExpression(QStringLiteral("reference: ([0-9.]+) us per record")).match(output);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// CPU time of the calling thread, in microseconds.
double threadCpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto us = [](const timeval &t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// One whole download in a fresh window: microseconds per record, or a negative number
// when it failed. With logPath set, a traffic log records it.
double downloadUs(const QvtTerminalConfig &config, const QString &listPath, int records,
                  const QString &logPath)
{
    Setup setup = connectedWindow(config, listPath);
    TrafficLog log;
    if (!logPath.isEmpty()) {
        if (!log.open(logPath).isEmpty())
            return -1;
        log.attach(setup.window->serialPort());
    }
    BoxAnswerer boxes;
    boxes.clock.start();
    setup.window->findChild<QPushButton *>(QStringLiteral("cmdDownloadList"))->click();
    const double totalUs = double(boxes.lastShownNs) / 1000.0;
    if (boxes.texts != QStringList{QStringLiteral("Download Successful!")})
        return -1;
    return totalUs / records;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A scratch settings store: the port mapping must not touch the user's own.
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());

    QApplication app(argc, argv);
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2400;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int waitSeconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    const QString listPath = writeList(scratch.path(), records);

    QvtTerminalConfig config;
    config.memoryRecords = records; // every record is answered ACK
    config.quietTimeoutMs = 0;

    // 1 and 3: whole downloads, each followed by a run of the reference client, so that
    // both see the same machine (other load comes and goes).
    std::printf("Download List, %d records of 16 characters to the unpaced simulator,\n"
                "each run followed by one run of the reference client\n",
                records);
    std::printf("%4s %14s %14s %14s %8s %14s %14s\n", "run", "us per record", "UI thread CPU",
                "reference us", "ratio", "RSS before kB", "peak RSS kB");
    std::vector<double> programRuns;
    std::vector<double> referenceRuns;
    std::vector<double> ratios;
    qint64 firstBeforeKb = 0;
    qint64 firstPeakKb = 0;
    qint64 peakKb = 0;
    bool peakReset = false;
    for (int r = 1; r <= runs; ++r) {
        Setup setup = connectedWindow(config, listPath);
        BoxAnswerer boxes;
        const qint64 beforeKb = statusKb("VmRSS");
        peakReset = resetPeakMemory();
        const double cpuBefore = threadCpuUs();
        boxes.clock.start();
        setup.window->findChild<QPushButton *>(QStringLiteral("cmdDownloadList"))->click();
        const double totalUs = double(boxes.lastShownNs) / 1000.0; // the end marker is out by then
        const double cpuUs = threadCpuUs() - cpuBefore;
        const qint64 runPeakKb = statusKb("VmHWM");
        peakKb = std::max(peakKb, runPeakKb);
        if (r == 1) {
            firstBeforeKb = beforeKb;
            firstPeakKb = runPeakKb;
        }
        qsizetype stored = 0;
        setup.terminal->run([&] { stored = setup.terminal->terminal()->records().size(); });
        if (boxes.texts != QStringList{QStringLiteral("Download Successful!")} ||
            stored != records) {
            std::printf("run %d failed: %s, %lld records stored\n", r,
                        qPrintable(boxes.texts.join(QStringLiteral(" | "))),
                        static_cast<long long>(stored));
            return 1;
        }
        setup = {};
        const double programUs = totalUs / records;
        const double referenceUs = referenceRun(records);
        programRuns.push_back(programUs);
        if (referenceUs > 0) {
            referenceRuns.push_back(referenceUs);
            ratios.push_back(programUs / referenceUs);
        }
        std::printf("%4d %14.1f %14.1f %14.1f %8.2f %14lld %14lld\n", r, programUs, cpuUs / records,
                    referenceUs, referenceUs > 0 ? programUs / referenceUs : 0.0,
                    static_cast<long long>(beforeKb), static_cast<long long>(runPeakKb));
    }
    std::printf("program:   %.1f us per record (median of %d runs; best %.1f)\n",
                median(programRuns), runs,
                *std::min_element(programRuns.begin(), programRuns.end()));
    if (referenceRuns.empty()) {
        std::printf("reference: not available (bench_sim_reference not found beside this)\n");
    } else {
        std::printf("reference: %.1f us per record (median; best %.1f)\n", median(referenceRuns),
                    *std::min_element(referenceRuns.begin(), referenceRuns.end()));
        std::printf("ratio:     %.2f, median of the paired runs (target: at most 1.5)\n",
                    median(ratios));
    }
    std::printf("peak memory: %lld kB resident during the first download, %lld kB before it "
                "(%s); %lld kB the highest over all runs\n",
                static_cast<long long>(firstPeakKb), static_cast<long long>(firstBeforeKb),
                peakReset ? "peak reset before each download" : "peak since start",
                static_cast<long long>(peakKb));

    // 4: the traffic log's cost, runs with and without it alternating.
    {
        const QString logPath = scratch.path() + QStringLiteral("/traffic.log");
        std::vector<double> plain;
        std::vector<double> logged;
        for (int r = 1; r <= runs; ++r) {
            plain.push_back(downloadUs(config, listPath, records, {}));
            QFile::remove(logPath);
            logged.push_back(downloadUs(config, listPath, records, logPath));
            if (plain.back() < 0 || logged.back() < 0) {
                std::printf("traffic log run %d failed\n", r);
                return 1;
            }
        }
        std::printf("traffic log: %.1f us per record without, %.1f with (medians of %d runs "
                    "each): %+.1f%%; the log of one list is %lld bytes\n",
                    median(plain), median(logged), runs,
                    100.0 * (median(logged) / median(plain) - 1.0),
                    static_cast<long long>(QFileInfo(logPath).size()));
    }

    // 2: a download that waits for an ACK that never comes.
    {
        Setup setup = connectedWindow(config, listPath);
        setup.terminal->run(
            [&] { setup.terminal->terminal()->setFault(QvtTerminal::Fault::DropAck, 1); });
        BoxAnswerer boxes;
        double cpuAtStart = 0;
        double cpuUsed = 0;
        QElapsedTimer wall;
        double wallSeconds = 0;
        // The first record is stored and left unanswered: measure from then on, and let
        // the terminal answer once the time is up, so that the download ends.
        QObject::connect(
            setup.terminal->terminal(), &QvtTerminal::recordStored, &app,
            [&](int number) {
                if (number != 1)
                    return;
                cpuAtStart = cpuSeconds();
                wall.start();
                QTimer::singleShot(waitSeconds * 1000, &app, [&] {
                    cpuUsed = cpuSeconds() - cpuAtStart;
                    wallSeconds = double(wall.nsecsElapsed()) / 1e9;
                    setup.terminal->run(
                        [&] { setup.terminal->terminal()->sendCode(QvtCode::ack); });
                });
            },
            Qt::QueuedConnection);
        setup.window->findChild<QPushButton *>(QStringLiteral("cmdDownloadList"))->click();
        std::printf("waiting %.1f s for an ACK: %.3f s of CPU, %.2f%% of one core (target: "
                    "under 1%%); then: %s\n",
                    wallSeconds, cpuUsed, 100.0 * cpuUsed / std::max(wallSeconds, 1e-9),
                    qPrintable(boxes.texts.join(QStringLiteral(" | "))));
    }
    return 0;
}
