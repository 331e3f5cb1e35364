// Many terminals at once: one send process for all of them beside one send process per
// terminal, side by side, against simulated terminals on ptys, paced as a real terminal
// at 19200 baud and unpaced. Prints the wall time, the CPU time (user and system) of the
// programs and their peak resident memory for each way.
//
//   bench_fleet [RECORDS [MOST_TERMINALS]]    (200 records, up to 64 terminals)

#include "BuiltProgram.h"
#include "TerminalThread.h"
#include "TestSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

// A real terminal's line: 19200 baud, which takes about 8.85 ms for a record of 16
// characters and its line end.
constexpr int terminalBaud = 19200;

// What one way of sending took, every program of it together.
struct Figures
{
    double wallSeconds = 0;
    double cpuSeconds = 0;    // user and system, summed over the programs
    qint64 largestPeakKb = 0; // the largest of the programs' peak resident sizes
    qint64 totalPeakKb = 0;   // their peak resident sizes added up
    bool succeeded = true;
};

QString writeList(const QString &folder, int records)
{
    QByteArray text;
    for (int i = 0; i < records; ++i)
        text += QByteArray("REC") + QByteArray::number(i).rightJustified(13, '0') + "\r\n";
    const QString path = folder + QStringLiteral("/list.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Starts the program with its output thrown away; its process id, or -1.
pid_t spawn(const QStringList &arguments)
{
    std::vector<QByteArray> words;
    words.push_back(QFile::encodeName(builtProgram(QVT_PROGRAM)));
    for (const QString &argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Runs every command line side by side, waits for each, and adds up what each used.
Figures runSideBySide(const std::vector<QStringList> &commands)
{
    Figures figures;
    QElapsedTimer clock;
    clock.start();
    std::vector<pid_t> running;
    for (const QStringList &arguments : commands) {
        const pid_t pid = spawn(arguments);
        if (pid < 0)
            figures.succeeded = false;
        else
            running.push_back(pid);
    }
    for (const pid_t pid : running) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            figures.succeeded = false;
        const auto seconds = [](const timeval &t) {
            return double(t.tv_sec) + double(t.tv_usec) / 1e6;
        };
        figures.cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        figures.largestPeakKb = std::max<qint64>(figures.largestPeakKb, usage.ru_maxrss);
        figures.totalPeakKb += usage.ru_maxrss;
    }
    figures.wallSeconds = double(clock.nsecsElapsed()) / 1e9;
    return figures;
}

// count fresh terminals on ports 1 to count, each on a thread of its own, as many
// terminals on their own lines would be.
std::vector<std::unique_ptr<TerminalThread>> terminals(int count, const QvtTerminalConfig &config)
{
    std::vector<std::unique_ptr<TerminalThread>> made;
    for (int port = 1; port <= count; ++port) {
        auto terminal = std::make_unique<TerminalThread>(config);
        bool mapped = false;
        terminal->run([&] { mapped = terminal->terminal()->mapToPort(port); });
        if (!mapped)
            qFatal("port %d could not be mapped", port);
        made.push_back(std::move(terminal));
    }
    return made;
}

Figures oneProcess(int count, const QvtTerminalConfig &config, const QString &list)
{
    const auto lines = terminals(count, config);
    const QString ports = count == 1 ? QStringLiteral("1") : QStringLiteral("1-%1").arg(count);
    return runSideBySide({{QStringLiteral("send"), list, QStringLiteral("--port"), ports,
                           QStringLiteral("--quiet")}});
}

Figures processEach(int count, const QvtTerminalConfig &config, const QString &list)
{
    const auto lines = terminals(count, config);
    std::vector<QStringList> commands;
    for (int port = 1; port <= count; ++port) {
        commands.push_back({QStringLiteral("send"), list, QStringLiteral("--port"),
                            QString::number(port), QStringLiteral("--quiet")});
    }
    return runSideBySide(commands);
}

void printRow(const char *pacing, int count, const char *way, const Figures &figures)
{
    std::printf("%-8s %5d  %-16s %8.2f %8.2f %6.2f %10.1f %10.1f%s\n", pacing, count, way,
                figures.wallSeconds, figures.cpuSeconds, figures.cpuSeconds / figures.wallSeconds,
                double(figures.largestPeakKb) / 1024.0, double(figures.totalPeakKb) / 1024.0,
                figures.succeeded ? "" : " FAILED");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // The port mapping must not touch the user's own settings.
    const TestSettings scratch;
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int most = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
    const QString list = writeList(scratch.folder(), records);

    std::printf("send of %d records of 16 characters to N terminals: one process for all, or "
                "one process per terminal side by side\n",
                records);
    std::printf("%-8s %5s  %-16s %8s %8s %6s %10s %10s\n", "line", "N", "way", "wall s", "CPU s",
                "cores", "peak MB", "sum MB");
    bool allSucceeded = true;
    for (const int baud : {terminalBaud, 0}) {
        QvtTerminalConfig config;
        config.memoryRecords = std::max(records, config.memoryRecords);
        config.quietTimeoutMs = 0;
        config.baud = baud;
        const char *pacing = baud == 0 ? "unpaced" : "19200";
        for (const int count : {1, 8, 32, 64}) {
            if (count > most)
                break;
            const Figures one = oneProcess(count, config, list);
            printRow(pacing, count, "one process", one);
            const Figures each = processEach(count, config, list);
            printRow(pacing, count, "one per terminal", each);
            allSucceeded = allSucceeded && one.succeeded && each.succeeded;
        }
    }
    std::printf("CPU s: user and system of the programs; cores: CPU s over wall s; peak MB: the "
                "largest program's peak resident size; sum MB: every program's added up\n");
    return allSucceeded ? 0 : 1;
}
