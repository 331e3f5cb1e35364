#pragma once

#include "TransferMode.h"

#include <QByteArrayView>
#include <QString>
#include <functional>

// What shows a transfer to the user: the window, or the command line. The transfer
// calls it and never looks behind it.
class TransferView
{
public:
    enum class MessageKind
    {
        Outcome, // an outcome or a validation: no icon
        Warning, // something failed outside the list: the exclamation icon
    };

    // Called once the user has acknowledged a message.
    using MessageClosed = std::function<void()>;

    virtual ~TransferView() = default;

    // Shows the message and returns at once; closed runs when the user has acknowledged
    // it, which a face with nobody to ask does before returning. What the terminal sends
    // meanwhile is handled as it comes, so the transfer may have moved on by then.
    virtual void showMessage(const QString &text, MessageKind kind, MessageClosed closed) = 0;
    virtual void showMode(TransferMode mode) = 0;
    // The indicator blinks once for every chunk received.
    virtual void blinkIndicator() = 0;
    // Enables or disables every command together while a transfer runs.
    virtual void setCommandsEnabled(bool enabled) = 0;
    // The port was closed under the transfer: show it closed, as a disconnect would.
    virtual void showPortClosed() = 0;

    // The display shows the records going out and the upload coming in, one character
    // per byte. The transfer keeps the text (DisplayText) and tells every change of its
    // own, after it made it, so that a face may show the transfer's bytes themselves; a
    // face whose user can edit it hands the edits back to the transfer.
    virtual void clearDisplay() = 0;
    virtual void appendToDisplay(QByteArrayView bytes) = 0;
    // Keeps the first length bytes; a large upload is not copied to cut its end. Told
    // before the cut, so that the bytes going are still there to read.
    virtual void truncateDisplay(qsizetype length) = 0;
};
