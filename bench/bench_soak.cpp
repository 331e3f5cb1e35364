// A long day at the desk: one window, many rounds of a download and an upload against
// the terminal simulator (on a thread of its own, over a pty). Every record must arrive
// once and in order, every upload must be captured exactly; prints the resident memory
// round by round, and how much it moved after the warm-up rounds.
//
// bench_soak [rounds] [warm-up rounds]   (defaults: 100 rounds, 10 of them warm-up)

#include "BoxAnswerer.h"
#include "PortOpening.h"
#include "ProcessFigures.h"
#include "TerminalThread.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "base/AppSettings.h"
#include "serial/PortMap.h"
#include "serial/SerialPort.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace ProcessFigures;

namespace {

constexpr int portNumber = 3;
constexpr int largestList = 2400;
constexpr int largestUpload = 2048;

// Runs the event loop until done() holds; false after a minute without.
template <typename Done> bool runUntil(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(60000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Records that tell each round and place apart, 16 characters at most.
QList<QByteArray> roundRecords(int round, int count, char kind)
{
    QList<QByteArray> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i)
        records += kind + QByteArray::number(round) + '-' + QByteArray::number(i);
    return records;
}

[[noreturn]] void fail(int round, const char *what)
{
    std::printf("round %d: %s\n", round, what);
    std::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const TestSettings scratch;

    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int warmUp = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, rounds - 1) : 10;

    QvtTerminalConfig config;
    config.memoryRecords = largestList; // every record of a list is answered ACK
    config.quietTimeoutMs = 0;
    config.holdAfterStx = true; // the STX goes alone, whatever the load
    TerminalThread terminal(config);
    AppSettings::open()->setValue(QStringLiteral("Ports/") + PortMap::settingsKey(portNumber),
                                  terminal.terminal()->slavePath());

    MainWindow window;
    window.setEndProgram([] {});
    window.show();
    window.findChild<QComboBox *>(QStringLiteral("cboPort"))
        ->setEditText(QString::number(portNumber));
    window.findChild<QPushButton *>(QStringLiteral("btnConnect"))->click();
    waitUntilOpened(serialPortOf(window));
    if (!serialPortOf(window).isOpen())
        fail(0, "the port did not open");
    auto *const display = window.findChild<DisplayTextBox *>(QStringLiteral("txtDisplay1"));
    auto *const indicator = window.findChild<QLabel *>(QStringLiteral("lblIndicator"));
    auto *const downloadList = window.findChild<QPushButton *>(QStringLiteral("cmdDownloadList"));
    const QString listPath = scratch.folder() + QStringLiteral("/list.txt");

    QRandomGenerator sizes(20261213);
    std::printf("%d rounds of a download (1 to %d records) and an upload (1 to %d)\n", rounds,
                largestList, largestUpload);
    std::printf("%6s %9s %9s %12s %10s\n", "round", "download", "upload", "RSS kB", "seconds");
    qint64 afterWarmUpKb = 0;
    qint64 lowestKb = 0;
    qint64 highestKb = 0;
    qint64 recordsDown = 0;
    qint64 recordsUp = 0;
    QElapsedTimer clock;
    clock.start();
    for (int round = 1; round <= rounds; ++round) {
        // Download: the terminal must hold exactly the list, in order.
        const int listSize = int(sizes.bounded(1, largestList + 1));
        const QList<QByteArray> list = roundRecords(round, listSize, 'D');
        QFile file(listPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(list.join("\r\n") + "\r\n") < 0)
            fail(round, "cannot write the list file");
        file.close();
        chooseListFile(window, listPath);
        {
            BoxAnswerer boxes;
            if (!downloadToItsEnd(window))
                fail(round, "the download did not end");
            if (boxes.texts != QStringList{QStringLiteral("Download Successful!")})
                fail(round, "the download did not end in success");
        }
        QList<QByteArray> stored;
        // The terminal keeps a transcript of the whole line; it lives in this process
        // too, and is not what is measured.
        terminal.run([&] {
            stored = terminal.terminal()->records();
            terminal.terminal()->clearTranscript();
        });
        if (stored != list)
            fail(round, "the terminal does not hold the list as sent");

        // Upload: the display must hold exactly the records, with their line ends.
        const int uploadSize = int(sizes.bounded(1, largestUpload + 1));
        const QList<QByteArray> upload = roundRecords(round, uploadSize, 'U');
        {
            BoxAnswerer boxes;
            terminal.run([&] {
                terminal.terminal()->setRecords(upload);
                terminal.terminal()->startUpload();
            });
            if (!runUntil([&] { return indicator->text() == QLatin1String("Uploading......"); }))
                fail(round, "the upload did not begin");
            terminal.run([&] { terminal.terminal()->releaseUpload(); });
            if (!runUntil([&] { return !boxes.texts.isEmpty(); }))
                fail(round, "the upload did not end");
            if (boxes.texts != QStringList{QStringLiteral("Upload is successful!")})
                fail(round, "the upload did not end in success");
            // Its box is answered on a later turn: the commands come back once it closes.
            if (!runUntil([&] { return downloadList->isEnabled(); }))
                fail(round, "the commands did not come back after the upload");
            terminal.run([&] { terminal.terminal()->clearTranscript(); });
        }
        if (display->text() != QString::fromLatin1(upload.join("\r\n")))
            fail(round, "the display does not hold the upload exactly");

        recordsDown += listSize;
        recordsUp += uploadSize;
        const qint64 rssKb = statusKb("VmRSS");
        if (round == warmUp + 1 || round == 1)
            lowestKb = highestKb = rssKb;
        if (round == warmUp)
            afterWarmUpKb = rssKb;
        lowestKb = std::min(lowestKb, rssKb);
        highestKb = std::max(highestKb, rssKb);
        if (round <= 3 || round % 10 == 0 || round == rounds)
            std::printf("%6d %9d %9d %12lld %10.1f\n", round, listSize, uploadSize,
                        static_cast<long long>(rssKb), double(clock.elapsed()) / 1000.0);
    }
    std::printf("%lld records down and %lld up, every one in place\n",
                static_cast<long long>(recordsDown), static_cast<long long>(recordsUp));
    std::printf("resident memory after round %d (the warm-up): %lld kB; over the rounds after "
                "it: %lld to %lld kB, a spread of %lld kB (target: within 1024 kB); at the "
                "end: %lld kB\n",
                warmUp, static_cast<long long>(afterWarmUpKb), static_cast<long long>(lowestKb),
                static_cast<long long>(highestKb), static_cast<long long>(highestKb - lowestKb),
                static_cast<long long>(statusKb("VmRSS")));
    return 0;
}
