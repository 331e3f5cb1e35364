#pragma once

#include "KeptUploads.h"
#include "serial/LineError.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class ActivityStack;
class DisplayText;
class TransferState;
class TransferView;

// Everything the terminal sends: the replies that pace a download, the upload it
// starts on its own, line errors and a lost connection. It keeps no mode of its own:
// the transfer state and the display text together say what a chunk means. A message
// it shows lets further chunks in before the user closes it; what follows the message
// happens once it is closed, with the state as it then stands.
class ReceiveHandler : public QObject
{
    Q_OBJECT

public:
    // The largest upload taken unless a test sets a smaller one: far above the largest
    // list a terminal holds (2048 records of 16 characters and a line end, about 37 KB),
    // and still a bound on the memory that a terminal sending without end, or noise, can
    // take.
    static constexpr qsizetype largestUpload = qsizetype(16) * 1024 * 1024;

    ReceiveHandler(TransferState &state, DisplayText &display, TransferView &view,
                   ActivityStack &stack, QObject *parent = nullptr);

    // One chunk: the bytes of one read. A reply code counts only as its last byte, but
    // for the start code, which starts an upload wherever it falls in the chunk.
    void handleChunk(const QByteArray &chunk);
    void handleLineError(LineError error);
    // The port is already closed.
    void handleConnectionLost(const QString &description);
    // Clear: the rest of a stopped oversized upload is no longer let go by.
    void clear() { m_discarding = false; }

    // The limit an upload is stopped at; for tests, which need no 16 MiB to reach it.
    void setUploadLimit(qsizetype bytes) { m_uploadLimit = bytes; }

    static QString lineErrorMessage(LineError error);

signals:
    // The terminal gave up on a download (EOT), once its message has been acknowledged.
    // The download goes on waiting until something ends it.
    void timedOut();
    // An upload ended with the terminal's end code, once its message has been
    // acknowledged: captured tells a list from an empty one.
    void uploadFinished(bool captured);
    // An upload began: the display was emptied for it.
    void captureStarted();
    // The capture in the display is whole (or as whole as it will get), before any
    // message about it opens: the display then still holds it as it ended.
    void captureEnded(KeptUploads::Ending ending);

private:
    enum class Blink
    {
        No,
        Yes,
    };
    // A piece of a chunk: no start code but as its last byte. Only a chunk's last piece
    // blinks the indicator.
    void handlePiece(const QByteArray &chunk, Blink blink);
    void enableCommandsUnlessUploading();
    void stopOversizedUpload();
    bool discarded(const QByteArray &chunk);
    void endUpload(bool captured);

    TransferState &m_state;
    DisplayText &m_display;
    TransferView &m_view;
    ActivityStack &m_stack;
    qsizetype m_uploadLimit = largestUpload;
    // After an oversized upload, the rest of it is let go by until the terminal ends it
    // or falls silent: taken as a new upload, it would empty the display that keeps
    // what was captured.
    bool m_discarding = false;
    QElapsedTimer m_sinceDiscarded;
};
