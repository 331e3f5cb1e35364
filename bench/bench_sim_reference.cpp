// The reference for download speed: the terminal simulator against the smallest
// client there can be on the same pty, which writes a record and blocks until its
// ACK arrives. Prints microseconds per record; the program's own download can be
// compared with it.
//
// bench_sim_reference [records] [runs]   (defaults: 2400 records, 5 runs)

#include "QvtTerminal.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run
{
    std::vector<double> roundTripsUs; // one per record, write to ACK
    double totalUs = 0;
    int failures = 0; // replies other than ACK
};

// The client: plain blocking reads and writes, one record in flight.
Run runClient(const QString &slavePath, int records)
{
    Run run;
    const int fd = ::open(slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        run.failures = records;
        return run;
    }
    run.roundTripsUs.reserve(records);
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
        char record[17];
        const int length = std::snprintf(record, sizeof record, "REC%013d", i);
        const auto sent = Clock::now();
        if (::write(fd, record, length) != length) {
            ++run.failures;
            break;
        }
        char reply = 0;
        if (::read(fd, &reply, 1) != 1) {
            ++run.failures;
            break;
        }
        run.roundTripsUs.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (reply != QvtCode::ack)
            ++run.failures;
    }
    const char endMarker = QvtCode::endMarker;
    [[maybe_unused]] const auto n = ::write(fd, &endMarker, 1);
    run.totalUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    ::close(fd);
    return run;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2400;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    QvtTerminalConfig config;
    config.memoryRecords = records; // every record is answered ACK
    config.quietTimeoutMs = 0;

    std::printf("simulator against a blocking client, %d records a run\n", records);
    std::printf("%4s %12s %14s %12s %12s %12s\n", "run", "total ms", "us per record", "median us",
                "p99 us", "max us");
    std::vector<double> perRecord;
    for (int r = 1; r <= runs; ++r) {
        QvtTerminal terminal(config);
        Run run;
        std::thread client([&] {
            run = runClient(terminal.slavePath(), records);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        client.join();
        if (run.failures > 0 || terminal.records().size() != records) {
            std::printf("run %d failed: %d bad replies, %lld records stored\n", r, run.failures,
                        static_cast<long long>(terminal.records().size()));
            return 1;
        }
        perRecord.push_back(run.totalUs / records);
        std::printf("%4d %12.1f %14.1f %12.1f %12.1f %12.1f\n", r, run.totalUs / 1000.0,
                    run.totalUs / records, percentile(run.roundTripsUs, 0.5),
                    percentile(run.roundTripsUs, 0.99), percentile(run.roundTripsUs, 1.0));
    }
    std::printf("reference: %.1f us per record (median of %d runs)\n", percentile(perRecord, 0.5),
                runs);
    return 0;
}
