/*
 * Parses the command line into a CommandLineRequest and writes the usage, help and version texts.
 * parse() runs QCommandLineParser with single-dash words read as long options, and returns early
 * for help and version. It then checks, command by command, which options and positional words are
 * allowed, so every mistake becomes a Refused failure before any port or file is opened.
 * portList() splits port values on commas, spreads ranges out and refuses duplicates.
 * wantsCommand(), asksForJson() and checkDecodable() look at the raw argument list on their own,
 * without needing a successful parse.
 */
#include "CommandLine.h"

#include "ExitStatus.h"
#include "RunReport.h"
#include "TerminalRun.h"
#include "base/Version.h"
#include "serial/PortAddress.h"
#include "serial/PortNumber.h"
#include "serial/SerialPort.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>

namespace {

// Fills %1 in the help and usage texts and comes before every usage error printed to stderr.
const QString programName = QStringLiteral("qvt-download-list");

// May repeat: parse() reads every occurrence through values(), and each occurrence may itself be a
// comma list.
const QCommandLineOption portOption(
    QStringLiteral("port"),
    QStringLiteral("The serial port's number (default 1), or a serial device server's address; "
                   "more than one, or a comma list of numbers, ranges and addresses, for many "
                   "terminals at once."),
    QStringLiteral("N"));
const QCommandLineOption settingsOption(
    QStringLiteral("settings"),
    QStringLiteral("The port settings: speed,parity,data bits,stop bits (default 19200,N,8,1)."),
    QStringLiteral("TEXT"));
const QCommandLineOption waitOption(
    QStringLiteral("wait"),
    QStringLiteral("receive: how long to wait for the upload (default: until interrupted)."),
    QStringLiteral("SECONDS"));
// The default shown in the help text is filled from defaultReplyTimeoutSeconds when the option is
// made.
const QCommandLineOption replyTimeoutOption(
    QStringLiteral("reply-timeout"),
    QStringLiteral("send: how long to wait for the terminal's reply to a record (default %1).")
        .arg(defaultReplyTimeoutSeconds),
    QStringLiteral("SECONDS"));
// A flag without a value; parse() refuses it for receive, and for ports and received along with
// the other port options.
const QCommandLineOption allowEmptyOption(QStringLiteral("allow-empty"),
                                          QStringLiteral("send, check: take a list without "
                                                         "records."));
// Refused without a command, like every option but --log; with a command, every command accepts
// it.
const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                     QStringLiteral("Print only failures."));
// parse() accepts it with every command except ports map and ports unmap.
const QCommandLineOption jsonOption(QStringLiteral("json"),
                                    QStringLiteral("send, receive: print a report of every "
                                                   "terminal as JSON."));
// The only option the window takes; wantsCommand() passes over it and its value.
const QCommandLineOption
    logOption(QStringLiteral("log"),
              QStringLiteral("Append every byte sent and received, with times, to FILE."),
              QStringLiteral("FILE"));
// With single-dash words read as long options, -help is taken as --help too.
const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                    QStringLiteral("Show this help."));
const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("Show the program's name and version."));

// A whole number of seconds, from 1 to longestOptionSeconds, from an option's value.
std::optional<int> secondsOf(const QString &value)
{
    bool ok = false;
    const int seconds = value.trimmed().toInt(&ok);
    // The text is trimmed first, so " 30 " gives 30. "1.5", "" and "ten" fail toInt, and "0" fails
    // the range; each of these gives nullopt.
    if (!ok || seconds < 1 || seconds > longestOptionSeconds)
        return std::nullopt;
    return seconds;
}

QString notSeconds(const QString &option, const QString &value)
{
    // Example: --wait 0 gives the message naming "wait", the upper bound and the value 0 as typed.
    return QStringLiteral("--%1 needs a whole number of seconds from 1 to %2: \"%3\" is not one.")
        .arg(option, QString::number(longestOptionSeconds), shownInput(value));
}

// A usage error: the arguments make no sense, and nothing is opened.
Failure usageError(const QString &message)
{
    return Failure(FailureKind::Refused, message);
}

// A port number the program serves, or the usage error that says the range.
Result<int> portInRange(const QString &text)
{
    // Text that is not a number passes its own failure on; a number that parses is then checked
    // against the range the program serves.
    const auto number = parsePortNumber(text);
    if (!number)
        return number.failure();
    return portNumberInRange(*number);
}

// The port number is checked with the arguments, so that a bad one is a usage error
// like any other bad argument, before anything is opened.
Result<> checkPort(const QString &text)
{
    // Text that looks like an address is only parsed as one; everything else must be a port number
    // in range.
    if (PortAddress::looksLikeAddress(text)) {
        if (const auto address = PortAddress::parse(text); !address)
            return address.failure();
        return {};
    }
    if (const Result<int> number = portInRange(text); !number)
        return number.failure();
    return {};
}

// "5-8": two port numbers joined by a dash, blanks around either taken.
const QRegularExpression portRange(QStringLiteral("^\\s*(\\d+)\\s*-\\s*(\\d+)\\s*$"));

// Every --port value, each a comma list of numbers, ranges and addresses, spread out in
// the order given. One port alone is checked as it always was.
Result<QStringList> portList(const QStringList &values)
{
    // Example: values {"1,2", "5-7"} give the items "1", "2" and "5-7"; the range is spread out,
    // so ports ends as 1, 2, 5, 6, 7 in that order.
    QStringList items;
    for (const QString &value : values)
        items += value.split(u',');
    QStringList ports;
    QStringList identities;
    // Every port passes through here, single or taken from a range. So "--port 3,1-4" is refused
    // as port 3 given twice, and the first occurrence keeps its place.
    const auto take = [&](const QString &port) -> Result<> {
        // Two ports are the same when they would write the same file of a receive: the
        // same number, or an address's same host and TCP port.
        const QString identity = TerminalRun::fileStem(port);
        if (identities.contains(identity)) {
            return usageError(
                QStringLiteral("Port %1 is given twice.").arg(shownInput(port.trimmed())));
        }
        identities += identity;
        // As the reports name it: blanks around a port are no part of it.
        ports += port.trimmed();
        return {};
    };
    for (const QString &item : std::as_const(items)) {
        // Items that are not a range go through checkPort and carry its failure: a number, an
        // address, or text that is neither.
        const QRegularExpressionMatch range = portRange.match(item);
        if (!range.hasMatch()) {
            if (const Result<> checked = checkPort(item); !checked)
                return checked.failure();
            if (const Result<> taken = take(item); !taken)
                return taken.failure();
            continue;
        }
        // A range's ends are checked here against lowestPort and highestPort rather than through
        // portInRange, so the message names the whole range.
        const auto first = parsePortNumber(range.captured(1));
        const auto last = parsePortNumber(range.captured(2));
        // Only the lower end is held to lowestPort and the upper end to highestPort. Example:
        // "8-5" passes this check and is refused below as running backwards. Once both checks
        // pass, every number between the ends lies in range.
        if (!first || !last || *first < SerialPort::lowestPort || *last > SerialPort::highestPort) {
            return usageError(QStringLiteral("The port range %1 is not valid: choose ports from %2 "
                                             "to %3.")
                                  .arg(shownInput(item.trimmed()))
                                  .arg(SerialPort::lowestPort)
                                  .arg(SerialPort::highestPort));
        }
        if (*first > *last) {
            return usageError(QStringLiteral("The port range %1 runs backwards: give the lower "
                                             "port first.")
                                  .arg(shownInput(item.trimmed())));
        }
        // Both ends are included, so "4-4" gives the single port 4.
        for (int number = *first; number <= *last; ++number) {
            if (const Result<> taken = take(QString::number(number)); !taken)
                return taken.failure();
        }
    }
    return ports;
}

// ports, ports map N DEVICE, ports unmap N: words are the positional arguments.
Result<> parsePorts(const QStringList &words, CommandLineRequest &request)
{
    using Action = CommandLineRequest::PortsAction;
    // words[0] is "ports". Alone it leaves portsAction as it was made, and parse() later compares
    // that with List.
    if (words.size() == 1)
        return {};
    const QString &action = words.at(1);
    // expected counts every word, "ports" included: "ports map 3 DEVICE" has 4 words and "ports
    // unmap 3" has 3.
    qsizetype expected = 0;
    if (action == QLatin1String("map")) {
        request.portsAction = Action::Map;
        expected = 4;
    } else if (action == QLatin1String("unmap")) {
        request.portsAction = Action::Unmap;
        expected = 3;
    } else {
        // Any other second word is an unknown action, a port number included.
        return usageError(QStringLiteral("Unknown ports command: %1 (use map or unmap).")
                              .arg(shownInput(action)));
    }
    // Too few words and too many get separate messages; with too many, the first extra word is the
    // one named, as in "ports unmap 3 x" naming x.
    if (words.size() < expected) {
        return usageError(request.portsAction == Action::Map
                              ? QStringLiteral("ports map needs a port number and a device.")
                              : QStringLiteral("ports unmap needs a port number."));
    }
    if (words.size() > expected)
        return usageError(
            QStringLiteral("Unexpected argument: %1.").arg(shownInput(words.at(expected))));
    // The number is checked for both actions before the device is looked at, so a bad number is
    // reported even when the device is bad too.
    const Result<int> number = portInRange(words.at(2));
    if (!number)
        return number.failure();
    request.mapNumber = *number;
    // unmap needs nothing beyond the number.
    if (request.portsAction != Action::Map)
        return {};
    request.device = words.at(3);
    // An address is taken without a look at the network, so it must at least be one.
    if (PortAddress::looksLikeAddress(request.device)) {
        const auto address = PortAddress::parse(request.device);
        if (!address)
            return address.failure();
        // The parsed address's own text is stored in place of what was typed.
        request.device = address->text();
    }
    return {};
}

// True when the bytes, decoded as a file name and encoded back, come out unchanged; bytes the
// decoding cannot represent come back different, and the check fails.
bool survivesAsText(QByteArrayView bytes)
{
    const QByteArray copy = bytes.toByteArray();
    return QFile::encodeName(QFile::decodeName(copy)) == copy;
}

// The bytes as a reader can see them: text where it is text, \xHH for each byte that is
// not.
QString shownBytes(QByteArrayView bytes)
{
    QString shown;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = uchar(bytes[i]);
        // The lead byte gives the length of a UTF-8 sequence: one below 0x80, four from 0xF0,
        // three from 0xE0, otherwise two. Example: the bytes 61 E9 62 give "a". Then E9 asks for
        // three bytes where only two remain, so it shows as \xE9, and "b" follows as text.
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + length <= bytes.size() && survivesAsText(bytes.sliced(i, length))) {
            shown += QFile::decodeName(bytes.sliced(i, length).toByteArray());
            i += length;
        } else {
            // A failing byte is escaped alone and the scan moves on by one byte only, so the bytes
            // after it get their own chance to show as text.
            shown += QStringLiteral("\\x") + QString::number(lead, 16).toUpper();
            ++i;
        }
    }
    return shown;
}

} // namespace

namespace CommandLine {

Result<> checkDecodable(const QList<QByteArray> &arguments)
{
    // Index 0 is skipped: it is the program's own path, which the user did not type.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!survivesAsText(arguments.at(i))) {
            return usageError(
                QStringLiteral("The name \"%1\" is not valid UTF-8, so the program cannot "
                               "open or write exactly that file: rename it (convmv converts "
                               "such names) or give another name.")
                    .arg(shownBytes(arguments.at(i))));
        }
    }
    return {};
}

bool wantsCommand(const QStringList &arguments)
{
    // The window takes a traffic log and the options of Qt itself (-platform xcb,
    // -style fusion, ...); anything else is for the command line, if only to be refused.
    static const QStringList qtOptionsWithValue = {
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),    QStringLiteral("display"),
        QStringLiteral("geometry"),        QStringLiteral("style"),
        QStringLiteral("stylesheet"),      QStringLiteral("session"),
        QStringLiteral("title"),           QStringLiteral("name")};
    static const QStringList qtFlags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                        QStringLiteral("nograb"), QStringLiteral("dograb"),
                                        QStringLiteral("sync")};
    // Starting at 1 skips the program path. The first word that is neither --log, a listed Qt
    // option nor a listed Qt flag sends the arguments to the command line.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // The word after --log is skipped whatever it is, so "--log send" still opens the window
        // and logs to a file named send.
        if (argument == QLatin1String("--log")) {
            ++i;
            continue;
        }
        if (argument.startsWith(QLatin1String("--log=")))
            continue;
        QString name = argument;
        // Both -platform and --platform are matched. A word with no dash at all, such as "send" or
        // a file name, is a command at once.
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 2);
        else if (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        else
            return true;
        // The word after a Qt option is skipped unseen, so in "-style fusion" the word "fusion"
        // never counts as a command.
        if (qtOptionsWithValue.contains(name)) {
            ++i;
            continue;
        }
        // Example: "--json" alone asks for the command line, where parse() then refuses it for
        // lacking a command.
        if (!qtFlags.contains(name))
            return true;
    }
    // No arguments beyond the program, or only --log and listed Qt options, open the window.
    return false;
}

bool asksForJson(const QStringList &arguments)
{
    // Needs no successful parse, so it still answers for arguments that parse() refuses.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // After "--" every word is positional, so a later "--json" is a file name and not the
        // option.
        if (argument == QLatin1String("--"))
            return false;
        // Single-dash words are taken as long options, as parse() takes them.
        if (argument == QLatin1String("--json") || argument == QLatin1String("-json"))
            return true;
    }
    return false;
}

Result<CommandLineRequest> parse(const QStringList &arguments)
{
    CommandLineRequest request;
    QCommandLineParser parser;
    // So "-port 3" is read as --port 3, not as the short options p, o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({portOption, settingsOption, waitOption, replyTimeoutOption, allowEmptyOption,
                       quietOption, jsonOption, logOption, helpOption, versionOption});
    // Unknown options and options missing their value fail here, with the parser's own text.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Help and version win over everything checked later, such as a bad --wait, as long as the
    // parse itself succeeded; help wins over version.
    if (parser.isSet(helpOption)) {
        request.command = CommandLineRequest::Command::Help;
        return request;
    }
    if (parser.isSet(versionOption)) {
        request.command = CommandLineRequest::Command::Version;
        return request;
    }

    request.quiet = parser.isSet(quietOption);
    request.logPath = parser.value(logOption);
    // "--log=" gives an empty value and is refused here; --log with no value at all already failed
    // in the parse.
    if (parser.isSet(logOption) && request.logPath.isEmpty()) {
        return usageError(QStringLiteral("--log needs a file name."));
    }
    // portText and settingsText are set only when given, and otherwise keep the values the request
    // was made with.
    if (parser.isSet(portOption))
        request.portText = parser.value(portOption);
    if (parser.isSet(settingsOption))
        request.settingsText = parser.value(settingsOption);

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) {
        // The window takes nothing but a traffic log.
        if (parser.isSet(portOption) || parser.isSet(settingsOption) || parser.isSet(waitOption) ||
            parser.isSet(replyTimeoutOption) || parser.isSet(allowEmptyOption) || request.quiet ||
            parser.isSet(jsonOption))
            return usageError(QStringLiteral("Options other than --log need a command."));
        return request;
    }

    // The first positional word names the command; the rest are its arguments, checked per command
    // below.
    const QString &command = words.constFirst();
    if (command == QLatin1String("send"))
        request.command = CommandLineRequest::Command::Send;
    else if (command == QLatin1String("receive"))
        request.command = CommandLineRequest::Command::Receive;
    else if (command == QLatin1String("check"))
        request.command = CommandLineRequest::Command::Check;
    else if (command == QLatin1String("ports"))
        request.command = CommandLineRequest::Command::Ports;
    else if (command == QLatin1String("received"))
        request.command = CommandLineRequest::Command::Received;
    else {
        return usageError(QStringLiteral("Unknown command: %1.").arg(shownInput(command)));
    }

    // Read only now: without a command, --json was already refused above.
    request.json = parser.isSet(jsonOption);

    if (request.command == CommandLineRequest::Command::Ports) {
        if (parser.isSet(portOption) || parser.isSet(settingsOption) || parser.isSet(waitOption) ||
            parser.isSet(replyTimeoutOption) || parser.isSet(allowEmptyOption))
            return usageError(QStringLiteral(
                "ports takes no --port, --settings, --wait, --reply-timeout or --allow-empty."));
        if (const Result<> parsed = parsePorts(words, request); !parsed)
            return parsed.failure();
        // A change to the map has nothing to report but that it was made.
        if (request.json && request.portsAction != CommandLineRequest::PortsAction::List)
            return usageError(QStringLiteral("--json goes with ports alone, not with map "
                                             "or unmap."));
        return request;
    }
    if (request.command == CommandLineRequest::Command::Received) {
        if (parser.isSet(portOption) || parser.isSet(settingsOption) || parser.isSet(waitOption) ||
            parser.isSet(replyTimeoutOption) || parser.isSet(allowEmptyOption))
            return usageError(QStringLiteral(
                "received takes no --port, --settings, --wait, --reply-timeout or --allow-empty."));
        // received takes no file either: "received x" is refused and names x.
        if (words.size() > 1)
            return usageError(
                QStringLiteral("Unexpected argument: %1.").arg(shownInput(words.at(1))));
        return request;
    }
    // send, receive and check each need exactly one file word; an extra one is named in the error.
    if (words.size() < 2) {
        return usageError(QStringLiteral("%1 needs a file name.").arg(command));
    }
    if (words.size() > 2) {
        return usageError(QStringLiteral("Unexpected argument: %1.").arg(shownInput(words.at(2))));
    }
    request.file = words.at(1);
    // An empty name could never be written: said before the wait, not after the upload.
    if (request.command == CommandLineRequest::Command::Receive && request.file.isEmpty()) {
        return usageError(QStringLiteral("receive needs a file name."));
    }

    // --wait is refused with anything but receive; when it is not given, waitSeconds stays unset,
    // which the help describes as waiting until interrupted.
    if (parser.isSet(waitOption)) {
        if (request.command != CommandLineRequest::Command::Receive) {
            return usageError(QStringLiteral("--wait goes with receive only."));
        }
        request.waitSeconds = secondsOf(parser.value(waitOption));
        if (!request.waitSeconds) {
            return usageError(notSeconds(QStringLiteral("wait"), parser.value(waitOption)));
        }
    }
    // Example: --reply-timeout 5 with send stores 5. With receive it is refused before its value
    // is looked at, so even a bad value gives the "send only" message.
    if (parser.isSet(replyTimeoutOption)) {
        if (request.command != CommandLineRequest::Command::Send) {
            return usageError(QStringLiteral("--reply-timeout goes with send only."));
        }
        const auto seconds = secondsOf(parser.value(replyTimeoutOption));
        if (!seconds) {
            return usageError(
                notSeconds(QStringLiteral("reply-timeout"), parser.value(replyTimeoutOption)));
        }
        request.replyTimeoutSeconds = *seconds;
    }
    // Only receive can reach here and be refused; send and check accept the flag, and ports and
    // received returned earlier.
    if (parser.isSet(allowEmptyOption)) {
        if (request.command == CommandLineRequest::Command::Receive) {
            return usageError(QStringLiteral("--allow-empty goes with send and check only."));
        }
        request.allowEmpty = true;
    }
    if (request.command == CommandLineRequest::Command::Check &&
        (parser.isSet(portOption) || parser.isSet(settingsOption))) {
        return usageError(QStringLiteral("check uses no port: --port and --settings go with "
                                         "send and receive."));
    }
    // For send and receive, the given --port values are spread out and checked; without --port,
    // request.ports as made is checked the same way. portText, set raw above, becomes the first
    // trimmed, checked port.
    if (request.command != CommandLineRequest::Command::Check) {
        const Result<QStringList> ports =
            portList(parser.isSet(portOption) ? parser.values(portOption) : request.ports);
        if (!ports)
            return ports.failure();
        request.ports = *ports;
        request.portText = request.ports.constFirst();
    }
    return request;
}

// With json, one JSON document goes out as well; the plain message and the usage text still go to
// stderr. The return is the usage exit code either way.
int reportUsageError(const QString &message, bool json)
{
    // A script that asked for JSON reads one document whatever went wrong.
    if (json)
        RunReport::printDocument(RunReport::usageError(exitCode(ExitStatus::Usage), message));
    // The usage text ends in its own newline, so the format adds none after it.
    std::fprintf(stderr, "%s: %s\n%s", qPrintable(programName), qPrintable(message),
                 qPrintable(usage()));
    return exitCode(ExitStatus::Usage);
}

QString usage()
{
    return QStringLiteral("Usage: %1 [send LIST | receive OUT | check LIST | ports | received]\n"
                          "       [options]\n"
                          "Try '%1 --help' for more information.\n")
        .arg(programName);
}

QString help()
{
    // The placeholders run from %1 to %12 and are filled in order by the chained arg() calls
    // below. %1 takes every occurrence of the program name. %10 and %11 are the reply time-out
    // default and the longest option seconds, placed between %9 and %12. A new placeholder must
    // take the next free number, with its arg() at the matching place in the chain.
    return QStringLiteral(
               "Usage: %1 [--log FILE]\n"
               // One line a form, however long: the manual page's SYNOPSIS is made of
               // them.
               "   or: %1 send LIST [--port N|ADDRESS[,...]] [--settings TEXT] "
               "[--reply-timeout SECONDS] [--allow-empty] [--json]\n"
               "   or: %1 receive OUT [--port N|ADDRESS[,...]] [--settings TEXT] "
               "[--wait SECONDS] [--json]\n"
               "   or: %1 check LIST [--allow-empty] [--json]\n"
               "   or: %1 ports [--json | map N DEVICE|ADDRESS | unmap N]\n"
               "   or: %1 received [--json]\n"
               "\n"
               "Moves a list of short records between a text file and a QVT terminal on a\n"
               "serial port. Without a command it opens the window.\n"
               "\n"
               "Commands:\n"
               "  send LIST      Checks the list file, opens the port and sends the records,\n"
               "                 each after the terminal acknowledged the one before, then\n"
               "                 the end marker. A time-out of the terminal, or no reply\n"
               "                 within --reply-timeout, ends the send. A list without\n"
               "                 records is refused unless --allow-empty is given.\n"
               "  receive OUT    Opens the port and waits for the terminal to upload its\n"
               "                 list, then writes it to OUT as Save as List would. OUT must\n"
               "                 be a regular file or not exist yet; it is replaced only\n"
               "                 once the whole list reached the disk.\n"
               "  check LIST     Checks the list file and prints how many records it holds.\n"
               "  ports          Lists the serial devices of this computer and the port\n"
               "                 numbers mapped to devices and to addresses.\n"
               "  ports map N DEVICE  Makes port N stand for DEVICE (its stable name\n"
               "                      under /dev/serial/by-id/ where it has one), or\n"
               "                      for the ADDRESS of a serial device server (see\n"
               "                      --port), so that the window reaches it by number.\n"
               "  ports unmap N  Makes port N stand for /dev/ttyS<N-1> again.\n"
               "  received       Lists the uploads kept, newest first: every upload the\n"
               "                 window or receive captures, whole or cut off, is also\n"
               "                 written to the user's data folder (see FILES).\n"
               "\n"
               "Options:\n"
               "  --port N          The serial port's number, as in the window (default 1),\n"
               "                    or the ADDRESS of a terminal behind a serial device\n"
               "                    server: rfc2217://HOST:PORT (the settings travel to\n"
               "                    the server) or tcp://HOST:PORT (the server's own\n"
               "                    settings stay). HOST is a name, an IPv4 address, or an\n"
               "                    IPv6 address in brackets ([::1]).\n"
               "                    Given more than once, or as a comma list of numbers,\n"
               "                    ranges (5-8) and addresses, send and receive work on\n"
               "                    every terminal at once (see Many terminals below).\n"
               "  --settings TEXT   speed,parity,data bits,stop bits (default 19200,N,8,1).\n"
               "  --wait SECONDS    receive: give up when no whole upload came by then, the\n"
               "                    port's opening included (default: wait until\n"
               "                    interrupted).\n"
               "  --reply-timeout SECONDS\n"
               "                    send: give up when the terminal does not reply to a\n"
               "                    record within this time (default %10). Both take 1 to\n"
               "                    %11 seconds.\n"
               "  --allow-empty     send, check: take a list without records (send then\n"
               "                    sends only the end marker, which empties the terminal).\n"
               "  --quiet           Print only failures.\n"
               "  --json            send, receive: print a report of every terminal as JSON\n"
               "                    on the standard output: the status, the port, its\n"
               "                    device, the records sent or received, the seconds and\n"
               "                    the last message of each. check, ports, received: print\n"
               "                    their answer as one JSON document instead of lines.\n"
               "  --log FILE        Append every byte sent and received, with times, to FILE\n"
               "                    (also with the window: %1 --log FILE). A log that\n"
               "                    cannot be written ends the command with status 8.\n"
               "  -h, --help        Show this help.\n"
               "  -v, --version     Show the program's name and version.\n"
               "\n"
               "Many terminals:\n"
               "  send LIST --port 1,2,5-8 sends the list to each terminal at the same time,\n"
               "  each paced by its own replies; a terminal that fails fails alone. receive\n"
               "  OUT --port 1-4 takes OUT as a folder (made if missing) and writes each\n"
               "  terminal's upload to OUT/<port>.txt (an address's host and port joined by\n"
               "  _); --wait bounds the whole command. Each line names its terminal's port,\n"
               "  and a summary ends the run.\n"
               "\n"
               "Exit status:\n"
               "  %2  success\n"
               "  %3  usage error: an unknown option, a missing or bad argument (a bad port\n"
               "     number, or a name that is not valid UTF-8, included), or no display\n"
               "     for the window\n"
               "  %4  the list could not be read, was rejected, or holds no records\n"
               "  %5  the port could not be opened, refused its settings, or the settings\n"
               "     file with the port map could not be read\n"
               "  %6  the terminal failed the transfer (time-out, memory full, no reply\n"
               "     within --reply-timeout, an empty upload, an upload larger than any\n"
               "     list)\n"
               "  %7  the connection was lost\n"
               "  %8  no upload came within --wait\n"
               "  %9  the received list, the log or the settings file could not be written\n"
               "     (or, for ports, read), or received could not read a kept upload\n"
               "  %12  many terminals: at least one did not succeed (--json gives each one's\n"
               "     status)\n"
               "  128+N  ended by signal N: 130 for Ctrl-C (SIGINT), 143 for SIGTERM\n")
        .arg(programName)
        .arg(exitCode(ExitStatus::Success))
        .arg(exitCode(ExitStatus::Usage))
        .arg(exitCode(ExitStatus::ListRejected))
        .arg(exitCode(ExitStatus::PortFailed))
        .arg(exitCode(ExitStatus::TransferFailed))
        .arg(exitCode(ExitStatus::ConnectionLost))
        .arg(exitCode(ExitStatus::NoUpload))
        .arg(exitCode(ExitStatus::FileNotWritten))
        .arg(defaultReplyTimeoutSeconds)
        .arg(longestOptionSeconds)
        .arg(exitCode(ExitStatus::SomeTerminalsFailed));
}

// The program name and programVersion on one line, ending in a newline.
QString version()
{
    return QStringLiteral("%1 %2\n").arg(programName, QLatin1String(programVersion));
}

} // namespace CommandLine
