#include "app/MainWindow.h"
#include "app/WindowShutdown.h"
#include "cli/CommandLine.h"
#include "cli/CommandRunner.h"
#include "cli/ExitStatus.h"
#include "cli/TransferRunner.h"
#include "transfer/TrafficLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <csignal>
#include <cstdio>

namespace {

QStringList argumentList(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments += QString::fromLocal8Bit(argv[i]);
    return arguments;
}

QList<QByteArray> rawArguments(int argc, char *argv[])
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments += QByteArray(argv[i]);
    return arguments;
}

int runCommand(int argc, char *argv[])
{
    // Without a window nothing needs GLib's event loop, and Qt's own makes fewer system
    // calls for each record of a download.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (const Result<> decodable = CommandLine::checkDecodable(rawArguments(argc, argv));
        !decodable)
        return CommandLine::reportUsageError(decodable.failure().message(),
                                             CommandLine::asksForJson(arguments));
    Result<CommandLineRequest> parsed = CommandLine::parse(arguments);
    if (!parsed)
        return CommandLine::reportUsageError(parsed.failure().message(),
                                             CommandLine::asksForJson(arguments));
    CommandLineRequest &request = parsed.value();
    switch (request.command) {
    case CommandLineRequest::Command::Help:
        std::printf("%s", qPrintable(CommandLine::help()));
        return exitCode(ExitStatus::Success);
    case CommandLineRequest::Command::Version:
        std::printf("%s", qPrintable(CommandLine::version()));
        return exitCode(ExitStatus::Success);
    default:
        break;
    }
    if (request.command != CommandLineRequest::Command::Send &&
        request.command != CommandLineRequest::Command::Receive)
        return CommandRunner(std::move(request)).run();
    // A transfer reacts to its terminals on the application's own loop, started from
    // inside it so that an end told at once still ends the loop.
    TransferRunner runner(std::move(request));
    QObject::connect(&runner, &TransferRunner::finished, &app, &QCoreApplication::exit);
    QMetaObject::invokeMethod(&runner, &TransferRunner::start, Qt::QueuedConnection);
    return QCoreApplication::exec();
}

// Whether Qt can find a screen for the window. Without one, Qt aborts with advice to
// reinstall the program, which helps nobody: this says what is wrong instead.
bool displayAvailable(const QStringList &arguments)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    return arguments.contains(QLatin1String("-platform")) ||
           arguments.contains(QLatin1String("--platform"));
#else
    Q_UNUSED(arguments);
    return true;
#endif
}

int noDisplay()
{
    std::fprintf(stderr,
                 "qvt-download-list: No display was found, so the window cannot open. Without "
                 "a display, use a command: send, receive, check, ports or received.\n%s",
                 qPrintable(CommandLine::usage()));
    return exitCode(ExitStatus::Usage);
}

int runWindow(int argc, char *argv[])
{
    // Qt takes its own options (-platform, -style, ...) out of the list first.
    QApplication app(argc, argv);
    if (const Result<> decodable = CommandLine::checkDecodable(rawArguments(argc, argv));
        !decodable)
        return CommandLine::reportUsageError(decodable.failure().message(), false);
    const Result<CommandLineRequest> parsed = CommandLine::parse(QCoreApplication::arguments());
    if (!parsed)
        return CommandLine::reportUsageError(parsed.failure().message(), false);
    const CommandLineRequest &request = *parsed;

    MainWindow window;
    const WindowShutdown shutdown(window);

    // Opened once the window would end cleanly on a signal, so that a log that exists
    // also says the program is ready for one.
    TrafficLog log;
    if (!request.logPath.isEmpty()) {
        if (const Result<> opened = log.open(request.logPath); !opened) {
            std::fprintf(stderr, "qvt-download-list: %s\n", qPrintable(opened.failure().message()));
            return exitCode(ExitStatus::FileNotWritten);
        }
        window.useTrafficLog(log);
    }
    window.show();
    const int status = QApplication::exec();
    // Closing the window closed the port: bytes its line had no room for yet go out
    // before the program ends, within the port's closeDrainMs. The application's own
    // loop has ended, so the wait takes events as they come.
    while (window.portStillClosing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // Output nobody reads any more (a closed pipe) must never stop a transfer half-way:
    // a failed write is simply not seen.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const QStringList arguments = argumentList(argc, argv);
    if (CommandLine::wantsCommand(arguments))
        return runCommand(argc, argv);
    if (!displayAvailable(arguments))
        return noDisplay();
    return runWindow(argc, argv);
}
