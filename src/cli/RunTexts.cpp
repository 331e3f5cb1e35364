/*
 * Holds the wording shared by the command line's messages, plus the rule for what counts as a
 * record in a list's text. Time spans go through seconds() for the singular and plural, and port
 * labels through capitalized() when they open a sentence. holdsRecords and recordCount treat a
 * line made only of spaces, tabs, carriage returns or newlines as empty.
 */
#include "RunTexts.h"

#include <QList>
#include <algorithm>

namespace {

bool isBlank(char c)
{
    // The carriage return counts as blank, so a Windows-style line ending alone makes no record.
    return c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

} // namespace

namespace RunTexts {

QString seconds(int count)
{
    // Only exactly 1 takes the singular: 0 gives "0 seconds".
    return count == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(count);
}

QString capitalized(const QString &text)
{
    // Only the first character is raised; an empty label stays empty.
    return text.isEmpty() ? text : text.front().toUpper() + text.mid(1);
}

QString noListChosen()
{
    return QStringLiteral("Please select list file to download!");
}

QString emptyList(const QString &path)
{
    return QStringLiteral("The list file \"%1\" holds no records (--allow-empty sends it all "
                          "the same, which empties the terminal).")
        .arg(path);
}

QString replyTimedOut(bool uploadCut, int timeoutSeconds)
{
    const QString within = seconds(timeoutSeconds);
    // Two outcomes: an upload the terminal began and did not end, or no reply at all. Both name
    // the --reply-timeout span.
    return uploadCut ? QStringLiteral("The terminal began an upload and did not end it within "
                                      "%1 (--reply-timeout): the list was not sent to its end, "
                                      "and the upload was cut off.")
                           .arg(within)
                     : QStringLiteral("The terminal did not reply within %1 (--reply-timeout): "
                                      "the list was not sent to its end.")
                           .arg(within);
}

QString waitingForUpload(const QString &portLabel)
{
    return QStringLiteral("Waiting for the terminal to upload on %1...").arg(portLabel);
}

QString waitingForDevice()
{
    return QStringLiteral("Waiting for the device to come back...");
}

QString openAgain(const QString &portLabel)
{
    return QStringLiteral("%1 is open again. Waiting for the terminal to upload...")
        .arg(capitalized(portLabel));
}

QString notOpenWithin(const QString &portLabel, int waitSeconds)
{
    return QStringLiteral("%1 was not open within %2: no upload came.")
        .arg(capitalized(portLabel), seconds(waitSeconds));
}

QString deviceNotBackWithin(const QString &portLabel, int waitSeconds)
{
    return QStringLiteral("The device of %1 did not come back within %2.")
        .arg(portLabel, seconds(waitSeconds));
}

QString noUploadWithin(bool uploadBegun, int waitSeconds)
{
    // uploadBegun picks between an upload that began and stalled and one that never came.
    return (uploadBegun ? QStringLiteral("The upload did not end within %1: nothing was written.")
                        : QStringLiteral("No upload came from the terminal within %1."))
        .arg(seconds(waitSeconds));
}

QString uploadHeldNoRecords(const QString &path)
{
    return QStringLiteral("The upload held no records: \"%1\" was not written.").arg(path);
}

bool holdsRecords(const QByteArray &text)
{
    // Empty text holds no records: all_of is true on an empty range.
    return !std::all_of(text.begin(), text.end(), isBlank);
}

qint64 recordCount(const QByteArray &text)
{
    qint64 count = 0;
    // Example: "A\r\n\r\nB\n" splits into "A\r", "\r", "B" and "", which counts 2 records.
    for (const QByteArray &line : text.split('\n'))
        count += holdsRecords(line) ? 1 : 0;
    return count;
}

} // namespace RunTexts
