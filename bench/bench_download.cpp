// Download List against plain C: a terminal (qvt_ref_device) and a client (qvt_ref_client)
// written in plain C, each a process of its own with blocking reads and writes on a pty.
// Prints:
//   0. microseconds per record for the program as a process of its own (the command
//      line's send), for the window in a process of its own as a user starts it, and for
//      the window in this process (offscreen, or whatever platform and accessibility the
//      environment gives it), each against the C terminal, runs alternating with the C
//      client against the same terminal so that both see the same machine; the median
//      ratios (target: at most 1.5);
//   0b. the same list through a serial device server: the C terminal behind ser2net on
//      the loopback, the program's send given rfc2217:// and tcp:// addresses, next to
//      the plain C raw-TCP client (qvt_ref_tcp_client) and the plain C pair on the pty;
// then, against the terminal simulator on a thread of its own:
//   1. microseconds per record for a whole list, next to the simulator's reference
//      client (bench_sim_reference, run from the same folder when it is there);
//   2. the CPU the program uses while a download waits for an ACK that never comes;
//   3. the peak memory of the process during a whole download;
//   4. what a traffic log (--log) costs: runs with and without one, alternating.
//
// bench_download [records] [runs] [wait seconds]   (defaults: 2400 records, 5 runs, 10 s)
// bench_download --window LIST   (what 0 starts: one window, LIST downloaded on port 3)

#include "BoxAnswerer.h"
#include "BuiltProgram.h"
#include "PortOpening.h"
#include "ProcessFigures.h"
#include "QvtTerminal.h"
#include "Ser2Net.h"
#include "ShownWindow.h"
#include "TerminalThread.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "app/MainWindow.h"
#include "base/AppSettings.h"
#include "serial/PortMap.h"
#include "serial/SerialPort.h"
#include "transfer/TrafficLog.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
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

// The plain C terminal for one list: a process of its own on a pty of its own.
class ReferenceDevice
{
public:
    ReferenceDevice()
    {
        m_process.start(builtProgram(QVT_REF_DEVICE), {});
        if (m_process.waitForStarted() && m_process.waitForReadyRead(10000))
            m_slavePath = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    ~ReferenceDevice()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    ReferenceDevice(const ReferenceDevice &) = delete;
    ReferenceDevice &operator=(const ReferenceDevice &) = delete;

    QString slavePath() const { return m_slavePath; }

    // Microseconds per record from the terminal's own clock, first record to end
    // marker; negative when the list did not come whole.
    double finish(int records)
    {
        // It may have ended already, while the event loop ran.
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(300000))
            return -1;
        const QString output = QString::fromLocal8Bit(m_process.readAllStandardOutput());
        const auto match = QRegularExpression(QStringLiteral("records (\\d+) us \\S+ per-record "
                                                             "([0-9.]+)"))
                               .match(output);
        if (!match.hasMatch() || match.captured(1).toInt() != records) {
            std::printf("the C terminal said: %s\n", qPrintable(output.trimmed()));
            return -1;
        }
        return match.captured(2).toDouble();
    }

private:
    QProcess m_process;
    QString m_slavePath;
};

void mapPort(const QString &device)
{
    const auto store = AppSettings::open();
    store->setValue(QStringLiteral("Ports/") + PortMap::settingsKey(portNumber), device);
    store->sync();
}

// Runs a program to its end, what it prints passed through (not Qt's warnings on its
// error output); whether it ended with status 0.
bool ranWell(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(program, arguments);
    return process.waitForFinished(300000) && process.exitCode() == 0;
}

// The C terminal for one list, with client given its line; -1 when the terminal did not
// start or the client failed.
double deviceRun(int records, const std::function<bool(const QString &line)> &client)
{
    ReferenceDevice device;
    if (device.slavePath().isEmpty()) {
        std::printf("the C terminal did not start\n");
        return -1;
    }
    if (!client(device.slavePath()))
        return -1;
    return device.finish(records);
}

// The C client against the C terminal: the floor for this machine as it is now.
double plainCRun(int records)
{
    return deviceRun(records, [&](const QString &line) {
        return ranWell(builtProgram(QVT_REF_CLIENT), {line, QString::number(records)});
    });
}

// The program as a process of its own: the command line's send, as a script runs it.
double programProcessRun(const QString &listPath, int records)
{
    return deviceRun(records, [&](const QString &line) {
        mapPort(line);
        return ranWell(builtProgram(QVT_PROGRAM),
                       {QStringLiteral("send"), listPath, QStringLiteral("--port"),
                        QString::number(portNumber), QStringLiteral("--quiet")});
    });
}

// The C terminal behind ser2net on the loopback, with client given the server; -1 when
// the server did not start or the client failed.
double serverRun(Ser2Net::Protocol protocol, int records,
                 const std::function<bool(const Ser2Net &)> &client)
{
    return deviceRun(records, [&](const QString &line) {
        Ser2Net server(line, protocol);
        if (!server.start()) {
            std::printf("ser2net: %s\n", qPrintable(server.failure()));
            return false;
        }
        return client(server);
    });
}

// The command line's send, given the server's address.
double programServerRun(Ser2Net::Protocol protocol, const QString &listPath, int records)
{
    return serverRun(protocol, records, [&](const Ser2Net &server) {
        return ranWell(builtProgram(QVT_PROGRAM),
                       {QStringLiteral("send"), listPath, QStringLiteral("--port"),
                        server.address(), QStringLiteral("--quiet")});
    });
}

// The plain C client over raw TCP: the floor through the server.
double plainCTcpRun(int records)
{
    return serverRun(Ser2Net::Protocol::RawTcp, records, [&](const Ser2Net &server) {
        return ranWell(builtProgram(QVT_REF_TCP_CLIENT),
                       {server.host(), QString::number(server.port()), QString::number(records)});
    });
}

// The window as the program shows it: connected on portNumber, listPath chosen, on
// screen; nullptr (and why, printed) when the port did not open.
std::unique_ptr<MainWindow> readyWindow(const QString &listPath)
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    window->findChild<QComboBox *>(QStringLiteral("cboPort"))
        ->setEditText(QString::number(portNumber));
    window->findChild<QPushButton *>(QStringLiteral("btnConnect"))->click();
    waitUntilOpened(serialPortOf(*window));
    chooseListFile(*window, listPath);
    if (!serialPortOf(*window).isOpen()) {
        std::printf("the port did not open on %s\n",
                    qPrintable(serialPortOf(*window).deviceName()));
        return nullptr;
    }
    waitUntilShown(*window);
    return window;
}

// Whether what the window said of a download to the C terminal is a success. The
// terminal closes its line once it has the end marker, which the window may report as a
// lost connection after the download's own outcome.
bool downloadSucceeded(const QStringList &texts)
{
    if (texts.value(0) == QLatin1String("Download Successful!") &&
        (texts.size() == 1 ||
         (texts.size() == 2 && texts.at(1).startsWith(QLatin1String("The connection")))))
        return true;
    std::printf("the window said: %s\n", qPrintable(texts.join(QStringLiteral(" | "))));
    return false;
}

// Clicks the window's Download List; whether the download succeeded.
bool downloadInWindow(MainWindow &window)
{
    BoxAnswerer boxes;
    return downloadToItsEnd(window) && downloadSucceeded(boxes.texts);
}

// bench_download --window LIST: a window in a process of its own, as a user starts the
// program, downloads LIST on portNumber and ends. The port's mapping comes from the
// settings folder of the process that started it, whose environment it inherits.
int windowProcessMain(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const std::unique_ptr<MainWindow> window = readyWindow(QString::fromLocal8Bit(argv[2]));
    return window && downloadInWindow(*window) ? 0 : 1;
}

// The window in a process of its own (windowProcessMain), its Download List clicked.
double windowProcessRun(const QString &listPath, int records)
{
    return deviceRun(records, [&](const QString &line) {
        mapPort(line);
        return ranWell(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--window"), listPath});
    });
}

// The window in this process, its Download List clicked.
double windowRun(const QString &listPath, int records)
{
    return deviceRun(records, [&](const QString &line) {
        mapPort(line);
        const std::unique_ptr<MainWindow> window = readyWindow(listPath);
        return window && downloadInWindow(*window);
    });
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
    mapPort(setup.terminal->terminal()->slavePath());
    setup.window = readyWindow(listPath);
    if (!setup.window)
        qFatal("the window is not ready");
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
        if (!log.open(logPath))
            return -1;
        log.attach(serialPortOf(*setup.window));
    }
    BoxAnswerer boxes;
    boxes.clock.start();
    (void)downloadToItsEnd(*setup.window, 24 * 3600 * 1000);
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
    if (argc == 3 && std::strcmp(argv[1], "--window") == 0)
        return windowProcessMain(argc, argv);
    // The port mapping must not touch the user's own settings.
    const TestSettings scratch;

    QApplication app(argc, argv);
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2400;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int waitSeconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    const QString listPath = writeList(scratch.folder(), records);

    QvtTerminalConfig config;
    config.memoryRecords = records; // every record is answered ACK
    config.quietTimeoutMs = 0;

    // 0: against the plain C terminal, alternating with the plain C client.
    {
        std::printf("Download List, %d records of 16 characters, against the plain C terminal\n",
                    records);
        std::printf("%4s %10s %10s %6s %10s %10s %6s %10s %10s %6s\n", "run", "C pair us",
                    "send us", "ratio", "C pair us", "window us", "ratio", "C pair us", "in this",
                    "ratio");
        std::vector<double> pairRuns;
        // Each program's runs, and their ratios to the C pair run right before them.
        struct Runs
        {
            std::vector<double> us;
            std::vector<double> ratios;
        };
        Runs send;
        Runs window;
        Runs windowHere;
        for (int r = 1; r <= runs; ++r) {
            const double pairBeforeSend = plainCRun(records);
            const double sendUs = programProcessRun(listPath, records);
            const double pairBeforeWindow = plainCRun(records);
            const double windowUs = windowProcessRun(listPath, records);
            const double pairBeforeHere = plainCRun(records);
            const double hereUs = windowRun(listPath, records);
            const double all[] = {pairBeforeSend, sendUs,         pairBeforeWindow,
                                  windowUs,       pairBeforeHere, hereUs};
            if (std::any_of(std::begin(all), std::end(all), [](double us) { return us < 0; })) {
                std::printf("run %d failed: C pair %.1f, send %.1f, C pair %.1f, window %.1f, "
                            "C pair %.1f, window in this process %.1f\n",
                            r, pairBeforeSend, sendUs, pairBeforeWindow, windowUs, pairBeforeHere,
                            hereUs);
                return 1;
            }
            pairRuns.insert(pairRuns.end(), {pairBeforeSend, pairBeforeWindow, pairBeforeHere});
            const auto add = [](Runs &program, double us, double pairUs) {
                program.us.push_back(us);
                program.ratios.push_back(us / pairUs);
                return us / pairUs;
            };
            std::printf("%4d %10.1f %10.1f %6.2f %10.1f %10.1f %6.2f %10.1f %10.1f %6.2f\n", r,
                        pairBeforeSend, sendUs, add(send, sendUs, pairBeforeSend), pairBeforeWindow,
                        windowUs, add(window, windowUs, pairBeforeWindow), pairBeforeHere, hereUs,
                        add(windowHere, hereUs, pairBeforeHere));
        }
        const QString environment =
            QStringLiteral("%1, accessibility %2")
                .arg(QGuiApplication::platformName(),
                     QAccessible::isActive() ? QStringLiteral("on") : QStringLiteral("off"));
        std::printf("plain C pair: %.1f us per record (median)\n", median(pairRuns));
        std::printf("program as a process (send): %.1f us per record, ratio %.2f (median; "
                    "target at most 1.5)\n",
                    median(send.us), median(send.ratios));
        std::printf("window as a process (%s): %.1f us per record, ratio %.2f (median; target "
                    "at most 1.5)\n",
                    qPrintable(environment), median(window.us), median(window.ratios));
        std::printf("window in this process (%s): %.1f us per record, ratio %.2f (median)\n",
                    qPrintable(environment), median(windowHere.us), median(windowHere.ratios));
    }

    // 0b: through ser2net on the loopback, each client in turn against a fresh C terminal.
    {
        std::printf("\nThe same list through ser2net on the loopback (us per record)\n");
        std::printf("%4s %12s %14s %14s %14s\n", "run", "C pair pty", "C client tcp", "send tcp://",
                    "send rfc2217://");
        std::vector<double> pairRuns;
        std::vector<double> tcpClientRuns;
        std::vector<double> rawRuns;
        std::vector<double> telnetRuns;
        for (int r = 1; r <= runs; ++r) {
            const double pair = plainCRun(records);
            const double tcpClient = plainCTcpRun(records);
            const double raw = programServerRun(Ser2Net::Protocol::RawTcp, listPath, records);
            const double telnet = programServerRun(Ser2Net::Protocol::Rfc2217, listPath, records);
            if (pair < 0 || tcpClient < 0 || raw < 0 || telnet < 0) {
                std::printf("run %d failed: %.1f %.1f %.1f %.1f\n", r, pair, tcpClient, raw,
                            telnet);
                return 1;
            }
            pairRuns.push_back(pair);
            tcpClientRuns.push_back(tcpClient);
            rawRuns.push_back(raw);
            telnetRuns.push_back(telnet);
            std::printf("%4d %12.1f %14.1f %14.1f %14.1f\n", r, pair, tcpClient, raw, telnet);
        }
        std::printf("plain C pair on the pty: %.1f us per record (median)\n", median(pairRuns));
        std::printf("plain C client, raw TCP: %.1f us per record (median)\n",
                    median(tcpClientRuns));
        std::printf("send --port tcp://: %.1f us per record, ratio %.2f to the C TCP client "
                    "(median)\n",
                    median(rawRuns), median(rawRuns) / median(tcpClientRuns));
        std::printf("send --port rfc2217://: %.1f us per record, ratio %.2f to the C TCP client "
                    "(median)\n\n",
                    median(telnetRuns), median(telnetRuns) / median(tcpClientRuns));
    }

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
        (void)downloadToItsEnd(*setup.window, 24 * 3600 * 1000);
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
        const QString logPath = scratch.folder() + QStringLiteral("/traffic.log");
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
        (void)downloadToItsEnd(*setup.window, 24 * 3600 * 1000);
        std::printf("waiting %.1f s for an ACK: %.3f s of CPU, %.2f%% of one core (target: "
                    "under 1%%); then: %s\n",
                    wallSeconds, cpuUsed, 100.0 * cpuUsed / std::max(wallSeconds, 1e-9),
                    qPrintable(boxes.texts.join(QStringLiteral(" | "))));
    }
    return 0;
}
