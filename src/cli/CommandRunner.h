#pragma once

#include "CommandLine.h"
#include "ConsoleView.h"
#include "ExitStatus.h"
#include "base/QuitSignals.h"
#include "transfer/KeptUploads.h"
#include "transfer/ListParser.h"
#include "transfer/TrafficLog.h"

#include <QtGlobal>

// The commands that touch no terminal: check a list, list or change the port map, list
// the kept uploads. Each runs to its end at once, with the messages and exit statuses
// (ExitStatus) that send and receive use. send and receive are a TransferRunner's.
class CommandRunner
{
public:
    explicit CommandRunner(CommandLineRequest request);

    // Runs the command and returns the program's exit status.
    int run();

    // The list at path, read and checked as check does: refused when it cannot be read,
    // breaks a rule, or holds no records without allowEmpty. The failure's message is
    // the one the user is shown.
    static Result<ListParseResult> checkedList(const QString &path, bool allowEmpty);

private:
    ExitStatus runCommand();
    ExitStatus check();
    ExitStatus ports();
    ExitStatus received();
    // --json: the command's document, its status its own.
    void printReport(int code) const;

    const CommandLineRequest m_request;
    ConsoleView m_view;
    TrafficLog m_log;
    // A signal waits until the command is over, so that no map is left half-changed.
    QuitSignals m_quitSignals;
    // check: the records of the list.
    qint64 m_records = 0;
    // received: what the folder held, for --json.
    KeptUploads::Listing m_listing;
};
