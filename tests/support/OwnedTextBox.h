#pragma once

#include "app/DisplayTextBox.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The text an OwnedTextBox shows: made before the box, which reads it from the start.
class BoxText
{
protected:
    QByteArray m_ownedText;
};

// A display box with an owner of its text, as the window's box has the transfer: it
// applies the user's edits as they are told, and appends and cuts the way the transfer
// does, telling the box.
class OwnedTextBox : private BoxText, public DisplayTextBox
{
public:
    explicit OwnedTextBox(QWidget *parent = nullptr) : DisplayTextBox(m_ownedText, parent)
    {
        connect(this, &DisplayTextBox::textEdited, this,
                [this](qsizetype from, qsizetype removed, const QByteArray &inserted) {
                    m_ownedText.replace(from, removed, inserted);
                });
    }

    // One character per byte; a character that is no byte becomes '?'.
    void appendText(const QString &chunk) { appendBytes(chunk.toLatin1()); }
    void appendBytes(QByteArrayView chunk)
    {
        m_ownedText.append(chunk);
        showAppended();
    }
    // The box is told before the cut, as the transfer tells it.
    void cutTo(qsizetype length)
    {
        truncate(length);
        m_ownedText.truncate(length);
    }
};
