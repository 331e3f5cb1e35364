// qvt-sim: a QVT terminal in software behind a pseudo-terminal, for trying the
// program without hardware.

#include "KeyboardInput.h"
#include "QvtTerminal.h"
#include "base/QuitSignals.h"
#include "base/Version.h"
#include "serial/SerialPort.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

// Printed at start when the keyboard is a terminal, again on h or ?, and appended to the --help
// text.
const char keysHelp[] = "Keys while it runs (typed in its terminal, no Enter needed):\n"
                        "  u  upload the stored list to the program\n"
                        "  t  time out now: send EOT and give up an open list\n"
                        "  l  list the stored records\n"
                        "  c  clear the memory\n"
                        "  n  send 16 bytes of noise\n"
                        "  1 2 4 5 6  send that lone code: SOH, STX, EOT, ENQ, ACK\n"
                        "  p  pull the cable (close the line)\n"
                        "  h  show the keys\n"
                        "  q  quit\n";

// This text goes into --help ahead of the keys. Keep it in step with QvtTerminal's behaviour.
const char description[] =
    "A QVT terminal in software. It holds the master side of a pseudo-terminal; the\n"
    "program opens the slave side as its serial port. With --port N the slave is\n"
    "mapped to port N in the program's per-user settings store (section \"Ports\",\n"
    "key \"COM<N>\"; XDG_CONFIG_HOME chooses the folder) until qvt-sim ends;\n"
    "otherwise only its path is printed.\n"
    "\n"
    "Download: each record is stored and answered ACK (0x06). The line has no\n"
    "framing: unpaced, the bytes of one read are one record; with --baud, a record\n"
    "ends after a quiet gap of two character times. The record that finds the memory\n"
    "full is answered ENQ (0x05) and not stored, and ends the list. A NUL byte closes\n"
    "the list. The first record after a closed list starts a new list, which\n"
    "replaces the memory. Silence of --timeout ms in the middle of a list is answered\n"
    "EOT (0x04) and the list is given up; the records taken so far stay.\n"
    "\n"
    "Upload (key u): STX (0x02) alone, a pause, then the records each followed by\n"
    "CR LF, in chunks, the last chunk ending in CR LF SOH (0x01). An empty memory\n"
    "sends STX, the pause, then SOH.\n"
    "\n"
    "Faults count the records of a list from 1 and fire once.\n"
    "\n";

// One static stream over stdout is shared by every message, so buffered output keeps its order.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

void say(const QString &text)
{
    // Qt::endl flushes, so each message shows at once, even when it is interleaved with key
    // handling.
    out() << "qvt-sim: " << text << Qt::endl;
}

// Shows hex pairs and then the printable ASCII, with other bytes as dots: "A\r" becomes 41 0d
// "A.".
QString shown(const QByteArray &bytes)
{
    QString hex = QString::fromLatin1(bytes.toHex(' '));
    QString text;
    // Where char is signed, bytes 0x80 and up are negative and fail the first test, so they show
    // as dots too.
    for (const char byte : bytes)
        text += (byte >= 0x20 && byte < 0x7f) ? QChar::fromLatin1(byte) : QChar(u'.');
    return QStringLiteral("%1  \"%2\"").arg(hex, text);
}

// Gives nullopt only when the file cannot be opened. An empty file gives an empty list, so callers
// can tell a missing file from an empty one.
std::optional<QList<QByteArray>> loadRecords(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<QByteArray> records;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Strips one CR, so CRLF files load the same as LF files. Lines left empty are skipped,
        // not stored as empty records.
        const QByteArray record = line.endsWith('\r') ? line.chopped(1) : line;
        if (!record.isEmpty())
            records.append(record);
    }
    return records;
}

bool saveRecords(const QString &path, const QList<QByteArray> &records)
{
    // QSaveFile replaces the target only on commit, so a failed write leaves the previous file in
    // place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QByteArray &record : records)
        file.write(record + '\n');
    return file.commit();
}

struct NumberOption
{
    QCommandLineOption option;
    int minimum = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qvt-sim"));
    QCoreApplication::setApplicationVersion(QLatin1String(programVersion));

    // The defaults supply both the help text and the option default values, so the two cannot
    // drift apart.
    const QvtTerminalConfig defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description) +
                                     QString::fromLatin1(keysHelp));
    parser.addHelpOption();
    parser.addVersionOption();

    // Port has no default value, so isSet below tells whether mapping was asked for.
    const QCommandLineOption portOption({QStringLiteral("p"), QStringLiteral("port")},
                                        QStringLiteral("Map port <n> of the program to the line."),
                                        QStringLiteral("n"));
    const QCommandLineOption memoryOption(
        {QStringLiteral("m"), QStringLiteral("memory")},
        QStringLiteral("Records the memory holds (default %1).").arg(defaults.memoryRecords),
        QStringLiteral("records"), QString::number(defaults.memoryRecords));
    const QCommandLineOption timeoutOption(
        {QStringLiteral("t"), QStringLiteral("timeout")},
        QStringLiteral("Quiet time in the middle of a list before EOT, 0 for never "
                       "(default %1).")
            .arg(defaults.quietTimeoutMs),
        QStringLiteral("ms"), QString::number(defaults.quietTimeoutMs));
    const QCommandLineOption ackEndOption(QStringLiteral("ack-end-marker"),
                                          QStringLiteral("Answer the end marker with ACK too."));
    const QCommandLineOption baudOption(
        {QStringLiteral("b"), QStringLiteral("baud")},
        QStringLiteral("Pace the line at <rate> bits per second, 10 bits a byte, both ways "
                       "(default: unpaced)."),
        QStringLiteral("rate"), QStringLiteral("0"));
    const QCommandLineOption pauseOption(
        QStringLiteral("upload-pause"),
        QStringLiteral("Pause after the STX of an upload (default %1).")
            .arg(defaults.uploadPauseMs),
        QStringLiteral("ms"), QString::number(defaults.uploadPauseMs));
    const QCommandLineOption chunkOption(
        QStringLiteral("chunk-records"),
        QStringLiteral("Records per chunk of an upload (default %1).")
            .arg(defaults.uploadChunkRecords),
        QStringLiteral("n"), QString::number(defaults.uploadChunkRecords));
    const QCommandLineOption gapOption(
        QStringLiteral("chunk-gap"),
        QStringLiteral("Pause between two chunks of an upload (default %1).")
            .arg(defaults.uploadChunkGapMs),
        QStringLiteral("ms"), QString::number(defaults.uploadChunkGapMs));
    const QCommandLineOption loadOption(
        QStringLiteral("load"),
        QStringLiteral("Fill the memory from <file>, one record a line, to upload it."),
        QStringLiteral("file"));
    const QCommandLineOption keepOption(
        QStringLiteral("keep"),
        QStringLiteral("Keep the memory in <file> between runs: fill it from there when the "
                       "file exists, write it back there at the end."),
        QStringLiteral("file"));
    const QCommandLineOption dropAckOption(
        QStringLiteral("drop-ack"), QStringLiteral("Store record <k> but send no ACK for it."),
        QStringLiteral("k"));
    const QCommandLineOption eotOption(
        QStringLiteral("eot-after"),
        QStringLiteral("Store record <k> and answer it EOT instead of ACK."), QStringLiteral("k"));
    const QCommandLineOption enqOption(
        QStringLiteral("enq-at"),
        QStringLiteral("Answer record <k> ENQ, as if the memory were full."), QStringLiteral("k"));
    const QCommandLineOption pullOption(
        QStringLiteral("pull-cable-after"),
        QStringLiteral("Store record <k>, then close the line without answering."),
        QStringLiteral("k"));
    const QCommandLineOption transcriptOption(
        QStringLiteral("transcript"),
        QStringLiteral("Write every byte both ways, with times, to <file>."),
        QStringLiteral("file"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Show every record and reply."));
    // Every option is added before parse, because parse rejects unknown ones.
    parser.addOptions({portOption, memoryOption, timeoutOption, ackEndOption, baudOption,
                       pauseOption, chunkOption, gapOption, loadOption, keepOption, dropAckOption,
                       eotOption, enqOption, pullOption, transcriptOption, verboseOption});
    // A usage error ends with status 2, as the program's own command line does.
    if (!parser.parse(QCoreApplication::arguments())) {
        // Usage errors end with status 2; runtime failures later end with 1.
        std::fprintf(stderr, "qvt-sim: %s\nTry 'qvt-sim --help' for more information.\n",
                     qPrintable(parser.errorText()));
        return 2;
    }
    // showHelp and showVersion exit the process themselves.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    bool valid = true;
    // Reports a bad option and carries on, so one run lists every bad value. The value is returned
    // even when invalid, because the config is thrown away if valid ends false.
    // names().constLast() is the long name: "--chunk-records 0" prints "--chunk-records needs a
    // number of at least 1".
    const auto number = [&](const QCommandLineOption &option, int minimum,
                            std::optional<int> maximum = std::nullopt) {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < minimum || (maximum && value > *maximum)) {
            const QString name = option.names().constLast();
            const QString wanted =
                maximum
                    ? QStringLiteral("--%1 needs a number from %2 to %3")
                          .arg(name)
                          .arg(minimum)
                          .arg(*maximum)
                    : QStringLiteral("--%1 needs a number of at least %2").arg(name).arg(minimum);
            std::fprintf(stderr, "qvt-sim: %s\n", qPrintable(wanted));
            valid = false;
        }
        return value;
    };

    QvtTerminalConfig config;
    config.memoryRecords = number(memoryOption, 0);
    config.quietTimeoutMs = number(timeoutOption, 0);
    config.ackEndMarker = parser.isSet(ackEndOption);
    config.baud = number(baudOption, 0);
    config.uploadPauseMs = number(pauseOption, 0);
    // At least one record per chunk. QvtTerminal clamps this too.
    config.uploadChunkRecords = number(chunkOption, 1);
    config.uploadChunkGapMs = number(gapOption, 0);
    // The program's port numbers: a map entry beyond them would never be read.
    const int port = parser.isSet(portOption)
                         ? number(portOption, SerialPort::lowestPort, SerialPort::highestPort)
                         : 0;
    // The pairs hold references to the options declared above, which live until the end of main.
    const std::pair<const QCommandLineOption &, QvtTerminal::Fault> faultOptions[] = {
        {dropAckOption, QvtTerminal::Fault::DropAck},
        {eotOption, QvtTerminal::Fault::EotAfter},
        {enqOption, QvtTerminal::Fault::EnqAt},
        {pullOption, QvtTerminal::Fault::PullCable},
    };
    QList<std::pair<QvtTerminal::Fault, int>> faults;
    for (const auto &[option, fault] : faultOptions) {
        // Minimum 1, because record 0 would disarm the fault.
        if (parser.isSet(option))
            faults.append({fault, number(option, 1)});
    }
    // Exits only after every option has been checked, so all errors are shown first.
    if (!valid) {
        std::fprintf(stderr, "Try 'qvt-sim --help' for more information.\n");
        return 2;
    }

    // std::optional builds the QObject in place, so a constructor exception can be caught while
    // the terminal still lives on the stack for the rest of main.
    std::optional<QvtTerminal> terminal;
    try {
        terminal.emplace(config);
    } catch (const std::runtime_error &error) {
        say(QStringLiteral("no pseudo-terminal: %1").arg(QString::fromLocal8Bit(error.what())));
        return 1;
    }
    QvtTerminal &qvt = *terminal;
    // Faults are armed before the event loop runs, so they apply from the first record.
    for (const auto &[fault, record] : faults)
        qvt.setFault(fault, record);

    // If --load and --keep both name readable files, the kept records win, because they are
    // applied second. setRecords truncates to the memory size, so the count printed is what is
    // held.
    if (parser.isSet(loadOption)) {
        const auto records = loadRecords(parser.value(loadOption));
        if (!records) {
            say(QStringLiteral("cannot read %1").arg(parser.value(loadOption)));
            return 1;
        }
        qvt.setRecords(*records);
        say(QStringLiteral("%1 record(s) loaded").arg(qvt.records().size()));
    }
    const QString keepPath = parser.value(keepOption);
    // A --keep file that does not exist yet is no error; it will be written at the end.
    if (!keepPath.isEmpty() && QFile::exists(keepPath)) {
        const auto records = loadRecords(keepPath);
        if (!records) {
            say(QStringLiteral("cannot read %1").arg(keepPath));
            return 1;
        }
        qvt.setRecords(*records);
        say(QStringLiteral("%1 record(s) kept from the last run").arg(qvt.records().size()));
    }

    // Declared outside the if, so both outlive exec; the lambda below captures the stream by
    // reference.
    QFile transcriptFile;
    QTextStream transcript;
    if (parser.isSet(transcriptOption)) {
        transcriptFile.setFileName(parser.value(transcriptOption));
        if (!transcriptFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            say(QStringLiteral("cannot write %1").arg(transcriptFile.fileName()));
            return 1;
        }
        transcript.setDevice(&transcriptFile);
        QObject::connect(
            &qvt, &QvtTerminal::transcribed, &app, [&transcript](const TranscriptEntry &entry) {
                const bool toProgram = entry.direction == TranscriptEntry::Direction::ToProgram;
                // Each line shows the time in ms with three decimals in a 12-wide field, the
                // direction and the bytes as shown() gives them.
                transcript << QStringLiteral("%1 ms  %2  ")
                                  .arg(double(entry.timeUs) / 1000.0, 12, 'f', 3)
                                  .arg(toProgram ? "QVT -> PC" : "PC -> QVT")
                           << shown(entry.bytes) << Qt::endl;
            });
    }

    say(QStringLiteral("line %1").arg(qvt.slavePath()));
    if (port > 0) {
        // A failed mapping is fatal, because the program could not find the line on that port.
        if (!qvt.mapToPort(port)) {
            say(QStringLiteral("cannot write the port map in %1").arg(qvt.settingsStorePath()));
            return 1;
        }
        say(QStringLiteral("port %1 of the program is this line (map in %2)")
                .arg(port)
                .arg(qvt.settingsStorePath()));
    }

    // Notices are always printed; --verbose adds each stored record and each write to the program.
    QObject::connect(&qvt, &QvtTerminal::notice, &app, [](const QString &text) { say(text); });
    if (parser.isSet(verboseOption)) {
        QObject::connect(
            &qvt, &QvtTerminal::recordStored, &app, [](int recordNumber, const QByteArray &record) {
                say(QStringLiteral("record %1: %2").arg(recordNumber).arg(shown(record)));
            });
        QObject::connect(&qvt, &QvtTerminal::transcribed, &app, [](const TranscriptEntry &entry) {
            if (entry.direction == TranscriptEntry::Direction::ToProgram)
                say(QStringLiteral("sent %1").arg(shown(entry.bytes)));
        });
    }

    KeyboardInput keyboard;
    if (keyboard.isTerminal())
        out() << keysHelp << Qt::flush;
    // Keys are case-insensitive. Unknown keys are ignored.
    QObject::connect(&keyboard, &KeyboardInput::keyPressed, &app, [&](char key) {
        switch (key) {
        case 'u':
        case 'U':
            if (!qvt.startUpload())
                say(QStringLiteral("an upload is still being sent"));
            break;
        case 't':
        case 'T':
            // timeOut sends EOT even with no list open, so the message holds in every case.
            qvt.timeOut();
            say(QStringLiteral("EOT sent"));
            break;
        case 'l':
        case 'L': {
            const auto records = qvt.records();
            say(QStringLiteral("%1 record(s) stored").arg(records.size()));
            for (qsizetype i = 0; i < records.size(); ++i)
                out() << QStringLiteral("%1  ").arg(i + 1, 5) << shown(records.at(i)) << '\n';
            out() << Qt::flush;
            break;
        }
        case 'c':
        case 'C':
            qvt.clearMemory();
            say(QStringLiteral("memory cleared"));
            break;
        case 'n':
        case 'N':
            qvt.sendNoise(16);
            say(QStringLiteral("noise sent"));
            break;
        case '1':
        case '2':
        case '4':
        case '5':
        case '6':
            // The digit is sent as the byte of that value: '5' sends byte 5 and prints "code 0x05
            // sent".
            qvt.sendCode(char(key - '0'));
            say(QStringLiteral("code 0x0%1 sent").arg(QChar::fromLatin1(key)));
            break;
        case 'p':
        case 'P':
            // pullCable reports through its own notice, so nothing more is said here.
            qvt.pullCable();
            break;
        case 'h':
        case 'H':
        case '?':
            out() << keysHelp << Qt::flush;
            break;
        case 'q':
        case 'Q':
            // quit only makes exec return, so the --keep save below still runs.
            QCoreApplication::quit();
            break;
        default:
            break;
        }
    });

    QuitSignals quitSignals;
    // A quit request from QuitSignals takes the same path as q, so the memory is still written to
    // the --keep file.
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, &QCoreApplication::quit);

    const int status = QCoreApplication::exec();
    // The memory is saved after the loop ends; a failed save turns the status into 1.
    if (!keepPath.isEmpty() && !saveRecords(keepPath, qvt.records())) {
        say(QStringLiteral("cannot write %1").arg(keepPath));
        return 1;
    }
    return status;
}
