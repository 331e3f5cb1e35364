#pragma once

#include <QByteArray>
#include <QString>

// Save as List: the display's text, one byte per character, and a closing CR LF.
namespace ListSaver {

// The bytes a saved list holds.
QByteArray fileContents(const QString &text);

// Writes the file; it is replaced only once everything is on disk, so a failed save
// never leaves an existing list short. Returns why it failed; empty on success.
QString save(const QString &path, const QString &text);

// "The list was not saved to "PATH": REASON."
QString failureMessage(const QString &path, const QString &failure);

} // namespace ListSaver
