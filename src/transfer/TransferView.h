#pragma once

#include "TransferState.h"

#include <QString>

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

    virtual ~TransferView() = default;

    // Returns once the user has acknowledged the message. The port's signals keep
    // arriving while it is shown, so the transfer may have moved on by then.
    virtual void showMessage(const QString &text, MessageKind kind) = 0;
    virtual void showMode(TransferMode mode) = 0;
    // The indicator blinks once for every chunk received.
    virtual void blinkIndicator() = 0;
    // Enables or disables every command together while a transfer runs.
    virtual void setCommandsEnabled(bool enabled) = 0;
    // The port was closed under the transfer: show it closed, as a disconnect would.
    virtual void showPortClosed() = 0;

    // The display holds the records going out and the upload coming in. The user may
    // edit it, so it is read back rather than remembered.
    virtual QString displayText() const = 0;
    virtual qsizetype displayLength() const = 0;
    virtual void setDisplayText(const QString &text) = 0;
    virtual void appendDisplayText(const QString &text) = 0;
    // Keeps the first length characters; a large upload is not copied to cut its end.
    virtual void truncateDisplay(qsizetype length) = 0;
};
