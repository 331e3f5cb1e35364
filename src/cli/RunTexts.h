#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What send and receive say, and how they read an upload's text: the same words for one
// terminal as for many.
namespace RunTexts {

// "1 second", "30 seconds".
QString seconds(int count);
// "port 3 (/dev/ttyUSB0)" as a sentence starts.
QString capitalized(const QString &text);

QString noListChosen();
QString emptyList(const QString &path);
// An unattended send that waited longer than --reply-timeout for the terminal.
QString replyTimedOut(bool uploadCut, int timeoutSeconds);
QString waitingForUpload(const QString &portLabel);
QString waitingForDevice();
QString openAgain(const QString &portLabel);
// What a receive that --wait ended says, by what it was still waiting for.
QString notOpenWithin(const QString &portLabel, int waitSeconds);
QString deviceNotBackWithin(const QString &portLabel, int waitSeconds);
QString noUploadWithin(bool uploadBegun, int waitSeconds);
QString uploadHeldNoRecords(const QString &path);

// Whether an upload's text holds a record: anything but line ends and blanks.
bool holdsRecords(const QByteArray &text);
// The lines of an upload's text that hold a record.
qint64 recordCount(const QByteArray &text);

} // namespace RunTexts
