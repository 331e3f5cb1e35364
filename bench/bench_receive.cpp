// How long the window takes to capture an upload, and how much memory it needs.
// The terminal's side is a pty master that writes the upload the way the terminal
// does: STX alone, then the list in 4 KB chunks, the last ending in CR LF SOH. Each
// chunk is written once the previous one has been handled, so every chunk costs one
// receive event. Each size runs in a process of its own so that its peak memory is
// its own.

#include "PortMapping.h"
#include "PseudoTerminal.h"

#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "serial/SerialPort.h"
#include "transfer/ListTransfer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "ProcessFigures.h"

namespace {

constexpr int portNumber = 3;
constexpr qsizetype chunkSize = 4096;
const auto uploadOption = QStringLiteral("--upload");

// CPU time this process has used so far, in ms.
qint64 cpuMs()
{
    return qint64(ProcessFigures::cpuSeconds() * 1000);
}

QByteArray uploadBody(qsizetype size)
{
    QByteArray body;
    body.reserve(size);
    for (qint64 record = 0; body.size() < size - 3; ++record)
        body += QByteArray::number(1000000000000000 + record) + "\r\n";
    body.truncate(size - 3);
    body += "\r\n\x01";
    return body;
}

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

int runUpload(int argc, char **argv, qsizetype size)
{
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    PseudoTerminal pty;
    const PortMapping mapping(portNumber, pty.slavePath());

    MainWindow window;
    auto *const display = window.findChild<DisplayTextBox *>(QStringLiteral("txtDisplay1"));
    auto *const indicator = window.findChild<QLabel *>(QStringLiteral("lblIndicator"));
    window.show();
    window.serialPort().setPortNumber(portNumber);
    window.serialPort().open();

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

    const QByteArray body = uploadBody(size);
    const qint64 rssBeforeKb = ProcessFigures::statusKb("VmRSS");

    const qint64 cpuBeforeMs = cpuMs();
    clock.start();
    writeAll(pty, "\x02");
    runUntil([&] { return indicator->text() == QLatin1String("Uploading......"); });

    int chunks = 0;
    for (qsizetype sent = 0; sent < body.size(); ++chunks) {
        const qsizetype n = std::min(chunkSize, body.size() - sent);
        const bool last = sent + n == body.size();
        if (last)
            boxCloser.start();
        writeAll(pty, QByteArrayView(body).sliced(sent, n));
        sent += n;
        if (last)
            runUntil([&] { return window.transfer().state().recordsLeft() == 0; });
        else
            runUntil([&] { return display->textLength() == sent; });
    }
    const qint64 totalMs = clock.elapsed();
    const qint64 totalCpuMs = cpuMs() - cpuBeforeMs;

    const bool captured = boxText == QLatin1String("Upload is successful!") &&
                          display->text() == QString::fromLatin1(body.chopped(3));
    const double megabytes = double(size) / (1024.0 * 1024.0);
    std::printf("%8.1f KB %5d chunks  wall %6lld ms  CPU %6lld ms (%5.0f ms per MB)  "
                "RSS before %6lld kB  peak %6lld kB%s\n",
                double(size) / 1024.0, chunks, static_cast<long long>(totalMs),
                static_cast<long long>(totalCpuMs), double(totalCpuMs) / megabytes,
                static_cast<long long>(rssBeforeKb),
                static_cast<long long>(ProcessFigures::statusKb("VmHWM")),
                captured ? "" : "  WRONG TEXT");
    return captured ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == uploadOption)
        return runUpload(argc, argv, QString::fromLocal8Bit(argv[2]).toLongLong());

    QCoreApplication app(argc, argv);
    std::printf("Upload into the window, %lld-byte chunks:\n", static_cast<long long>(chunkSize));
    std::fflush(stdout);
    int failures = 0;
    for (const qsizetype size : {100 * 1024, 1024 * 1024, 4 * 1024 * 1024}) {
        QProcess run;
        // The platform's chatter on stderr is shown only when a run goes wrong.
        run.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        run.start(QString::fromLocal8Bit(argv[0]), {uploadOption, QString::number(size)});
        run.waitForFinished(-1);
        if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
            ++failures;
            std::fprintf(stderr, "%s", run.readAllStandardError().constData());
        }
    }
    return failures == 0 ? 0 : 1;
}
