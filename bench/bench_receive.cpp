// How long the window takes to capture an upload, and how much memory it needs.
// The terminal's side is a pty master that writes the upload the way the terminal
// does: STX alone, then the list in 4 KB chunks, the last ending in CR LF SOH. Each
// chunk is written once the previous one has been handled, so every chunk costs one
// receive event. The clock stops once the box shows the last byte: the frame that shows
// it painted, the capture closed. Next to it the floor: the same text given to the display
// box in one call, until painted. Each size and each of the two runs in a process of its
// own, so that its peak memory is its own.

#include "PortMapping.h"
#include "PortOpening.h"
#include "PseudoTerminal.h"
#include "TransferStateAccess.h"
#include "WindowParts.h"

#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "serial/SerialPort.h"
#include "transfer/KeptUploads.h"
#include "transfer/ListTransfer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>

#include "ProcessFigures.h"
#include "ShownWindow.h"
#include "TestSettings.h"

namespace {

constexpr int portNumber = 3;
constexpr qsizetype chunkSize = 4096;
const auto uploadOption = QStringLiteral("--upload");
const auto floorOption = QStringLiteral("--floor");
// The same capture with keeping turned off ([Received] Keep=0): what keeping costs.
const auto unkeptOption = QStringLiteral("--upload-unkept");

// What a run in a process of its own tells its parent, on a line of its own. The peak
// is read before the run checks its result: the copies that check makes are not the
// program's.
void report(qint64 wallMs, qint64 cpuMsUsed, qint64 rssBeforeKb, qint64 peakKb, bool right)
{
    std::printf("RESULT %lld %lld %lld %lld %d\n", static_cast<long long>(wallMs),
                static_cast<long long>(cpuMsUsed), static_cast<long long>(rssBeforeKb),
                static_cast<long long>(peakKb), right ? 1 : 0);
    std::fflush(stdout);
}

// CPU time this process has used so far, in ms.
qint64 cpuMs()
{
    return qint64(ProcessFigures::cpuSeconds() * 1000);
}

// The upload of size bytes: records of 16 digits and CR LF, then CR LF SOH.
constexpr qsizetype recordLength = 18;
constexpr qsizetype digitCount = 16;

// Record index: the number 10^15 + index, then CR LF.
void writeRecord(qint64 index, char *record)
{
    qint64 number = 1000000000000000 + index;
    for (qsizetype i = digitCount - 1; i >= 0; --i, number /= 10)
        record[i] = char('0' + number % 10);
    record[digitCount] = '\r';
    record[digitCount + 1] = '\n';
}

// Bytes [from, from + n) of the upload, made as they are sent: the terminal's side
// holds no copy of the whole in this process, whose memory is the program's. They are
// written straight into the slice: the terminal's work is not what the clock is for.
QByteArray uploadSlice(qsizetype size, qsizetype from, qsizetype n)
{
    QByteArray slice(n, Qt::Uninitialized);
    char record[recordLength];
    for (qsizetype at = from; at < from + n;) {
        writeRecord(at / recordLength, record);
        const qsizetype offset = at % recordLength;
        const qsizetype count = std::min(recordLength - offset, from + n - at);
        std::memcpy(slice.data() + (at - from), record + offset, size_t(count));
        at += count;
    }
    const QByteArray trailer("\r\n\x01");
    for (qsizetype i = std::max(from, size - trailer.size()); i < from + n; ++i)
        slice[i - from] = trailer[i - (size - trailer.size())];
    return slice;
}

QByteArray uploadBody(qsizetype size)
{
    return uploadSlice(size, 0, size);
}

// Counts the paints that show the display's whole text once it is a given length: of its
// viewport, or of its scroll bar alone when the text grew below what the box shows.
class WholeTextPaints : public QObject
{
public:
    WholeTextPaints(DisplayTextBox &box, qsizetype length) : m_box(box), m_length(length)
    {
        box.viewport()->installEventFilter(this);
        box.verticalScrollBar()->installEventFilter(this);
    }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_box.showsWholeText() &&
            m_box.textLength() == m_length)
            ++m_count;
        return false;
    }

private:
    DisplayTextBox &m_box;
    const qsizetype m_length;
    int m_count = 0;
};

void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void writeAll(PseudoTerminal &pty, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qint64 written = pty.write(bytes.toByteArray());
        if (written > 0)
            bytes = bytes.sliced(written);
        else
            QCoreApplication::processEvents(); // the program has to read first
    }
}

int runUpload(int argc, char **argv, qsizetype size, bool keep)
{
    const TestSettings settings;
    if (!keep)
        settings.store()->setValue(QStringLiteral("Received/Keep"), 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    PseudoTerminal pty;
    const PortMapping mapping(portNumber, pty.slavePath());

    MainWindow window;
    auto *const display = window.findChild<DisplayTextBox *>(QStringLiteral("txtDisplay1"));
    auto *const indicator = window.findChild<QLabel *>(QStringLiteral("lblIndicator"));
    window.show();
    if (!serialPortOf(window).setPortNumber(portNumber) || !openAndWait(serialPortOf(window))) {
        std::fprintf(stderr, "bench_receive: the port did not open\n");
        return 1;
    }
    waitUntilShown(window);

    // Answers "Upload is successful!" as a user would.
    QElapsedTimer clock;
    QString boxText;
    QTimer boxCloser;
    boxCloser.setInterval(1);
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });

    // The capture keeps the upload less its CR LF SOH.
    const WholeTextPaints finalPaints(*display, size - 3);
    const qint64 rssBeforeKb = ProcessFigures::statusKb("VmRSS");

    const qint64 cpuBeforeMs = cpuMs();
    clock.start();
    writeAll(pty, "\x02");
    runUntil([&] { return indicator->text() == QLatin1String("Uploading......"); });

    int chunks = 0;
    for (qsizetype sent = 0; sent < size; ++chunks) {
        const qsizetype n = std::min(chunkSize, size - sent);
        const bool last = sent + n == size;
        if (last)
            boxCloser.start();
        writeAll(pty, uploadSlice(size, sent, n));
        sent += n;
        if (last)
            runUntil([&] {
                return TransferStateHandle(transferOf(window)).recordsLeft() == 0 &&
                       finalPaints.count() > 0;
            });
        else
            runUntil([&] { return display->textLength() == sent; });
    }
    const qint64 totalMs = clock.elapsed();
    const qint64 totalCpuMs = cpuMs() - cpuBeforeMs;
    const qint64 peakKb = ProcessFigures::statusKb("VmHWM");

    // Until the kept copy is on disk too: it is written behind the capture's back.
    transferOf(window).keepUnfinishedCapture();
    const qint64 keptMs = clock.elapsed();
    const qint64 keptCpuMs = cpuMs() - cpuBeforeMs;
    const qint64 keptPeakKb = ProcessFigures::statusKb("VmHWM");

    const bool copies = QDir(KeptUploads::folder()).entryList(QDir::Files).size() == (keep ? 1 : 0);
    const bool captured = boxText == QLatin1String("Upload is successful!") &&
                          display->text() == QString::fromLatin1(uploadBody(size).chopped(3)) &&
                          copies;
    std::printf("KEPT %lld %lld %lld\n", static_cast<long long>(keptMs),
                static_cast<long long>(keptCpuMs), static_cast<long long>(keptPeakKb));
    report(totalMs, totalCpuMs, rssBeforeKb, peakKb, captured);
    return captured ? 0 : 1;
}

// The floor: the whole upload's text given to the display box of a shown window in one
// call, and laid out, as the capture leaves it.
int runFloor(int argc, char **argv, qsizetype size)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainWindow window;
    auto *const display = window.findChild<DisplayTextBox *>(QStringLiteral("txtDisplay1"));
    waitUntilShown(window);
    const QString text = QString::fromLatin1(uploadBody(size).chopped(3));
    const WholeTextPaints finalPaints(*display, text.size());
    const qint64 rssBeforeKb = ProcessFigures::statusKb("VmRSS");

    const qint64 cpuBeforeMs = cpuMs();
    QElapsedTimer clock;
    clock.start();
    display->setText(text);
    runUntil([&] { return finalPaints.count() > 0; });
    const qint64 totalMs = clock.elapsed();
    const qint64 peakKb = ProcessFigures::statusKb("VmHWM");
    report(totalMs, cpuMs() - cpuBeforeMs, rssBeforeKb, peakKb, display->text() == text);
    return 0;
}

struct Figures
{
    qint64 wallMs = -1;
    qint64 cpuMs = -1;
    qint64 rssBeforeKb = 0;
    qint64 peakKb = 0;
    bool right = false;
    // Until the kept copy was on disk (the capture run only).
    qint64 keptWallMs = -1;
    qint64 keptCpuMs = -1;
    qint64 keptPeakKb = 0;
};

Figures runChild(const char *program, const QString &option, qsizetype size)
{
    QProcess run;
    run.start(QString::fromLocal8Bit(program), {option, QString::number(size)});
    run.waitForFinished(-1);
    Figures figures;
    const QString output = QString::fromLocal8Bit(run.readAllStandardOutput());
    const auto match =
        QRegularExpression(QStringLiteral("RESULT (\\d+) (\\d+) (\\d+) (\\d+) ([01])"))
            .match(output);
    if (run.exitStatus() != QProcess::NormalExit || !match.hasMatch()) {
        std::fprintf(stderr, "%s", run.readAllStandardError().constData());
        return figures;
    }
    figures.wallMs = match.captured(1).toLongLong();
    figures.cpuMs = match.captured(2).toLongLong();
    figures.rssBeforeKb = match.captured(3).toLongLong();
    figures.peakKb = match.captured(4).toLongLong();
    figures.right = match.captured(5) == QLatin1String("1");
    const auto kept = QRegularExpression(QStringLiteral("KEPT (\\d+) (\\d+) (\\d+)")).match(output);
    if (kept.hasMatch()) {
        figures.keptWallMs = kept.captured(1).toLongLong();
        figures.keptCpuMs = kept.captured(2).toLongLong();
        figures.keptPeakKb = kept.captured(3).toLongLong();
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == uploadOption)
        return runUpload(argc, argv, QString::fromLocal8Bit(argv[2]).toLongLong(), true);
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == unkeptOption)
        return runUpload(argc, argv, QString::fromLocal8Bit(argv[2]).toLongLong(), false);
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == floorOption)
        return runFloor(argc, argv, QString::fromLocal8Bit(argv[2]).toLongLong());

    QCoreApplication app(argc, argv);
    std::printf("Upload into the window, %lld-byte chunks, next to the floor (the same text "
                "given to the display box in one call)\n",
                static_cast<long long>(chunkSize));
    std::printf("%9s %10s %10s %11s %10s %10s %7s %11s %11s\n", "size", "wall ms", "CPU ms",
                "CPU ms/MB", "floor ms", "floor CPU", "ratio", "peak kB", "floor peak");
    int failures = 0;
    for (const qsizetype size : {100 * 1024, 1024 * 1024, 4 * 1024 * 1024}) {
        const Figures capture = runChild(argv[0], uploadOption, size);
        const Figures floor = runChild(argv[0], floorOption, size);
        if (!capture.right || !floor.right) {
            ++failures;
            std::printf("%8lld KB: %s\n", static_cast<long long>(size / 1024),
                        !capture.right ? "the capture went wrong" : "the floor went wrong");
            continue;
        }
        const double megabytes = double(size) / (1024.0 * 1024.0);
        std::printf("%6lld KB %10lld %10lld %11.0f %10lld %10lld %7.2f %11lld %11lld\n",
                    static_cast<long long>(size / 1024), static_cast<long long>(capture.wallMs),
                    static_cast<long long>(capture.cpuMs), double(capture.cpuMs) / megabytes,
                    static_cast<long long>(floor.wallMs), static_cast<long long>(floor.cpuMs),
                    double(capture.cpuMs) / double(std::max<qint64>(1, floor.cpuMs)),
                    static_cast<long long>(capture.peakKb), static_cast<long long>(floor.peakKb));
        std::fflush(stdout);
    }
    // What keeping every upload adds to 4 MB: the same capture with Keep=0 next to it,
    // each measured until the kept copy (if any) is on disk.
    const qsizetype keptSize = 4 * 1024 * 1024;
    const Figures kept = runChild(argv[0], uploadOption, keptSize);
    const Figures unkept = runChild(argv[0], unkeptOption, keptSize);
    if (!kept.right || !unkept.right) {
        ++failures;
        std::printf("keeping: %s\n", !kept.right ? "the kept capture went wrong"
                                                 : "the capture without keeping went wrong");
    } else {
        std::printf(
            "keeping 4 MB, until the copy is on disk: wall %lld ms (off: %lld), CPU %lld "
            "ms (off: %lld), peak %lld kB (off: %lld)\n",
            static_cast<long long>(kept.keptWallMs), static_cast<long long>(unkept.keptWallMs),
            static_cast<long long>(kept.keptCpuMs), static_cast<long long>(unkept.keptCpuMs),
            static_cast<long long>(kept.keptPeakKb), static_cast<long long>(unkept.keptPeakKb));
    }
    std::printf("targets: 4 MB captured in under 1 s, peak under 80 MB, within 2 times the floor "
                "(CPU), the cost per MB flat\n");
    return failures == 0 ? 0 : 1;
}
