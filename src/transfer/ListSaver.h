#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

// Save as List: the display's text, one byte per character, and a closing CR LF.
namespace ListSaver {

// The bytes a saved list holds.
QByteArray fileContents(const QString &text);

// Writes the file; it is replaced only once every byte was written and reached the
// disk, so a failed save (a full disk, a refused sync) leaves an existing list as it
// was. A target that exists and is not a regular file (a device, a pipe) is refused,
// never replaced; a link to a regular file is written through. Returns why it
// failed; empty on success.
QString save(const QString &path, const QString &text);

// Why path can never take a saved list (a folder, a device, a pipe); empty when it can
// be tried. Asked before an upload is awaited, so that one is not received in vain.
QString unsuitableTarget(const QString &path);

// Writes bytes to path atomically: the file is replaced only once every byte was written
// and reached the disk. With permissions, the new file gets them before any byte is
// in it. Returns why it failed; empty on success. save() and the kept uploads both
// write through it.
QString writeAtomically(const QString &path, const QByteArray &bytes,
                        std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// "The list was not saved to "PATH": REASON."
QString failureMessage(const QString &path, const QString &failure);

} // namespace ListSaver
