#pragma once

#include "serial/SerialPort.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class TransferState;
class TransferView;

// Everything the terminal sends: the replies that pace a download, the upload it
// starts on its own, line errors and a lost connection. It keeps no mode of its own:
// the transfer state and the display text together say what a chunk means, and each
// step reads them afresh, because a message shown by an earlier step lets further
// chunks (and the download's own changes) in.
class ReceiveHandler : public QObject
{
    Q_OBJECT

public:
    ReceiveHandler(TransferState &state, TransferView &view, QObject *parent = nullptr);

    // One chunk: the bytes of one read. A reply code counts only as its last byte.
    void handleChunk(const QByteArray &chunk);
    void handleLineError(LineError error);
    // The port is already closed.
    void handleConnectionLost(const QString &description);

    static QString lineErrorMessage(LineError error);

signals:
    // The terminal gave up on a download (EOT), once its message has been acknowledged.
    // The download goes on waiting until something ends it.
    void timedOut();
    // An upload ended with the terminal's end code, once its message has been
    // acknowledged: captured tells a list from an empty one.
    void uploadFinished(bool captured);

private:
    void enableCommandsUnlessUploading();

    TransferState &m_state;
    TransferView &m_view;
};
