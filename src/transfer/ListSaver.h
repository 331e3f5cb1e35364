#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFileDevice>
#include <QString>
#include <initializer_list>
#include <optional>

// Save as List: the display's text, one byte per character, and a closing CR LF.
namespace ListSaver {

// What closes a saved list, after the text.
inline constexpr QByteArrayView fileEnding = "\r\n";

// Writes the file; it is replaced only once every byte was written and reached the
// disk, so a failed save (a full disk, a refused sync) leaves an existing list as it
// was; the save is done once the folder reached the disk too. A target that exists and is not a
// regular file (a device, a pipe) is refused, never replaced; a link to a regular file is written
// through. A failure says "The list was not saved to "PATH": REASON."
Result<> save(const QString &path, const QByteArray &text);

// Fails, as save() would, when path can never take a saved list (a folder, a device,
// a pipe). Asked before an upload is awaited, so that one is not received in vain.
Result<> checkTarget(const QString &path);

// Writes the pieces, one after the other, to path atomically: the file is replaced only
// once every byte was written and reached the disk, and the save is done once the
// folder that names it reached the disk too (a failed sync of the folder fails the
// save, with the new file in place). With permissions, the new file gets them before
// any byte is in it. A failure's message is the reason alone, for the caller's own
// sentence. save() writes a list through it as its text and fileEnding, so that a
// large one is not copied to end it.
Result<> writeAtomically(const QString &path, std::initializer_list<QByteArrayView> pieces,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace ListSaver
