/*
 * Runs the commands that touch no terminal (check, ports and received) and turns each into an exit
 * status. run calls runCommand, which opens the traffic log if one is asked for and then
 * dispatches on the command. check and received leave their count or listing in members, so that
 * printReport, which runs after them, can build the --json document from them.
 */
#include "CommandRunner.h"

#include "PortsCommand.h"
#include "RunReport.h"
#include "RunTexts.h"
#include "transfer/KeptUploads.h"
#include "transfer/ListFile.h"

#include <cstdio>

CommandRunner::CommandRunner(CommandLineRequest request)
    : m_request(std::move(request)), m_view(m_request.quiet)
{}

int CommandRunner::run()
{
    const ExitStatus status = runCommand();
    // A quiet run holds its messages back, so a failing one prints them here on the standard
    // error, before any JSON document.
    if (status != ExitStatus::Success)
        m_view.printHeldMessages();
    // The document carries the same code the program exits with.
    printReport(exitCode(status));
    return exitCode(status);
}

void CommandRunner::printReport(int code) const
{
    if (!m_request.json)
        return;
    switch (m_request.command) {
    case CommandLineRequest::Command::Check:
        // A failed check reports the last message said, which is the reason for the refusal, and
        // keeps m_records at 0; a passing one reports no message.
        RunReport::printDocument(RunReport::check(code, m_request.file, m_records,
                                                  code == 0 ? QString() : m_view.lastMessage()));
        return;
    case CommandLineRequest::Command::Ports:
        PortsCommand::printJson(code);
        return;
    case CommandLineRequest::Command::Received:
        RunReport::printDocument(RunReport::received(code, KeptUploads::folder(), m_listing));
        return;
    // Other commands print no document from here.
    default:
        return;
    }
}

ExitStatus CommandRunner::runCommand()
{
    // A log asked for is made even where nothing crosses a line, as send would make it.
    if (!m_request.logPath.isEmpty()) {
        // A log that cannot be opened stops the command before it starts, with the
        // file-not-written status.
        if (const Result<> opened = m_log.open(m_request.logPath); !opened) {
            m_view.say(opened.failure().message());
            return ExitStatus::FileNotWritten;
        }
    }
    switch (m_request.command) {
    case CommandLineRequest::Command::Check:
        return check();
    case CommandLineRequest::Command::Ports:
        return ports();
    case CommandLineRequest::Command::Received:
        return received();
    default:
        break;
    }
    // Send, receive, the window, help and version are not this runner's, so reaching here gives
    // the usage status.
    return ExitStatus::Usage;
}

Result<ListParseResult> CommandRunner::checkedList(const QString &path, bool allowEmpty)
{
    Result<ListParseResult> list = ListFile::load(path);
    if (!list)
        return list;
    // Sending nothing but the end marker empties the terminal: only on purpose.
    if (list->recordCount() == 0 && !allowEmpty)
        return Failure(FailureKind::ListRejected, RunTexts::emptyList(path));
    return list;
}

ExitStatus CommandRunner::check()
{
    const Result<ListParseResult> list = checkedList(m_request.file, m_request.allowEmpty);
    if (!list) {
        m_view.say(list.failure().message());
        return ExitStatus::ListRejected;
    }
    const qsizetype count = list->recordCount();
    // Set only once the list has passed, for the --json document.
    m_records = count;
    // Quiet means a scheduled job: a list that passes needs no line in its mail.
    if (m_request.quiet || m_request.json)
        return ExitStatus::Success;
    // A count of 1 prints "1 record"; 0, which only an allowed empty list gives, prints "0
    // records".
    std::printf("%lld %s\n", static_cast<long long>(count), count == 1 ? "record" : "records");
    std::fflush(stdout);
    return ExitStatus::Success;
}

ExitStatus CommandRunner::ports()
{
    switch (m_request.portsAction) {
    case CommandLineRequest::PortsAction::Map:
        return PortsCommand::map(m_request.mapNumber, m_request.device, m_request.quiet);
    case CommandLineRequest::PortsAction::Unmap:
        return PortsCommand::unmap(m_request.mapNumber, m_request.quiet);
    case CommandLineRequest::PortsAction::List:
        break;
    }
    // With --json the listing is the document printed at the end.
    return PortsCommand::list(m_request.quiet || m_request.json);
}

ExitStatus CommandRunner::received()
{
    // Kept in the member so that printReport can put the same listing in the document.
    m_listing = KeptUploads::list();
    const KeptUploads::Listing &listing = m_listing;
    // An empty folder is a success, and its note is dropped when quiet.
    if (listing.entries.isEmpty() && listing.failures.isEmpty()) {
        m_view.note(QStringLiteral("No upload is kept in \"%1\".").arg(KeptUploads::folder()));
        return ExitStatus::Success;
    }
    // With --json the listing is the document printed at the end.
    const QList<KeptUploads::Entry> &shown =
        m_request.json ? QList<KeptUploads::Entry>() : listing.entries;
    for (const KeptUploads::Entry &entry : shown) {
        // An entry without a record count is shown as larger than any upload; a count of 1 takes
        // the singular.
        const QString records = !entry.records ? QStringLiteral("larger than any upload")
                                : *entry.records == 1
                                    ? QStringLiteral("1 record")
                                    : QStringLiteral("%1 records").arg(*entry.records);
        // Each arg fills the lowest place marker still open: the first call fills %1 to %3, then
        // the size fills %4 and the end state fills %5.
        const QString line =
            QStringLiteral("%1  %2  %3  %4 bytes  %5\n")
                .arg(entry.path, entry.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     records)
                .arg(entry.size)
                .arg(entry.complete ? QStringLiteral("ended well") : QStringLiteral("cut off"));
        std::fputs(line.toLocal8Bit().constData(), stdout);
    }
    std::fflush(stdout);
    // What could not be read is said, and the listing is no success: a copy may be
    // missing from it.
    for (const QString &failure : listing.failures)
        m_view.say(failure);
    return listing.failures.isEmpty() ? ExitStatus::Success : ExitStatus::FileNotWritten;
}
