#pragma once

#include "transfer/TransferView.h"

#include <QString>
#include <QStringList>
#include <functional>

class QTextStream;

// The transfer shown on a terminal: every message on its own line of the standard
// error; no display. With quiet set, messages are held back, and
// only a failure prints them (see printHeldMessages()); notes are dropped. With a
// prefix, every line starts with it ("port 3: "), for one terminal among many.
class ConsoleView : public TransferView
{
public:
    explicit ConsoleView(bool quiet, QString prefix = {});

    // Printed at once: nobody is there to acknowledge it.
    void showMessage(const QString &text, MessageKind kind, MessageClosed closed) override;
    void showMode(TransferMode) override {}
    void blinkIndicator() override {}
    void setCommandsEnabled(bool) override {}
    void showPortClosed() override {}
    // A terminal shows no display; the transfer keeps its text.
    void clearDisplay() override {}
    void appendToDisplay(QByteArrayView) override {}
    void truncateDisplay(qsizetype) override {}

    // A line of the program's own, such as a failure outside the transfer.
    void say(const QString &text);
    // Something the command went on without, said even when quiet: nothing else would
    // tell a scheduled job.
    void warn(const QString &text) { print(text); }
    // What the command is doing, such as waiting: no part of any failure's story, so
    // quiet drops it.
    void note(const QString &text);
    // Whatever quiet held back, now that the command has failed.
    void printHeldMessages();

    // The last message said, held or not: what a report gives as the outcome.
    const QString &lastMessage() const { return m_lastMessage; }

    // Called before a message goes out, so that a progress line can make room.
    void setBeforeMessage(std::function<void()> beforeMessage)
    {
        m_beforeMessage = std::move(beforeMessage);
    }

private:
    void print(const QString &text);

    const bool m_quiet;
    const QString m_prefix;
    QString m_lastMessage;
    QStringList m_held;
    std::function<void()> m_beforeMessage;
};
