#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>

// How long send waits for the terminal's reply to a record, unless told otherwise: far
// longer than a terminal takes, short enough that a scheduled job does not hang.
inline constexpr int defaultReplyTimeoutSeconds = 30;

// The longest --wait and --reply-timeout: a timer counts milliseconds in an int.
inline constexpr int longestOptionSeconds = std::numeric_limits<int>::max() / 1000;

// What the command line asks for.
struct CommandLineRequest
{
    enum class Command
    {
        Window,   // no command: the window, as ever
        Send,     // send LIST
        Receive,  // receive OUT
        Check,    // check LIST
        Ports,    // ports [map N DEVICE | unmap N]
        Received, // received: the kept uploads
        Help,
        Version,
    };

    // What ports does: list the devices and the map, or change the map.
    enum class PortsAction
    {
        List,
        Map,
        Unmap,
    };

    Command command = Command::Window;
    PortsAction portsAction = PortsAction::List;
    int mapNumber = 0;                      // ports map/unmap: the port number, 1 to 255
    QString device;                         // ports map: the device
    QString file;                           // LIST or OUT
    QString portText = QStringLiteral("1"); // the first of ports
    // send, receive: every port given, in the order given, ranges spread out; more than
    // one makes a run on many terminals at once.
    QStringList ports{portText};
    QString settingsText = QStringLiteral("19200,N,8,1");
    std::optional<int> waitSeconds; // receive: nothing means until interrupted
    int replyTimeoutSeconds = defaultReplyTimeoutSeconds; // send: longest wait for a reply
    bool allowEmpty = false; // send, check: a list without records is taken
    bool quiet = false;
    bool json = false; // one JSON document on the standard output, whatever the command
    QString logPath;   // empty: no traffic log
};

namespace CommandLine {

// Whether the arguments name a command (or ask for help or the version), so that the
// program runs without a window. argv[0] is the program.
bool wantsCommand(const QStringList &arguments);

// Whether the arguments ask for --json, before any "--", even where they make no sense
// otherwise.
bool asksForJson(const QStringList &arguments);

// Reads the arguments, argv[0] first. Never exits: arguments that make no sense are a
// failure whose message is the usage error.
Result<CommandLineRequest> parse(const QStringList &arguments);

// Refuses, as a usage error, an argument whose bytes the program cannot hold as text and
// give back unchanged (a file name in another character set than UTF-8, such as a
// Latin-1 "liste_j\xFCli.txt"). Taken as text, such a name would
// open or write another file than the one given. argv[0], the program, is not looked at.
Result<> checkDecodable(const QList<QByteArray> &arguments);

// Says a usage error on the standard error, the short usage after it, and with json
// the document {"status": 2, "message": ...} on the standard output; returns status 2.
int reportUsageError(const QString &message, bool json);

// The short usage text that follows a usage error, and the whole help.
QString usage();
QString help();
QString version();

} // namespace CommandLine
