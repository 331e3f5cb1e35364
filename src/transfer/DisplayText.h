#pragma once

#include <QByteArray>
#include <QByteArrayView>

class TransferView;

// The display's text: the records going out, the upload coming in. Kept here once,
// as bytes; the face shows it and is told of every change the transfer makes. What
// the user edits in the face comes back through applyUserEdit() as it happens, so the
// text read here is always the one on screen.
class DisplayText
{
public:
    explicit DisplayText(TransferView &view) : m_view(view) {}

    const QByteArray &bytes() const { return m_bytes; }
    qsizetype length() const { return m_bytes.size(); }

    void clear();
    void append(QByteArrayView bytes);
    // Keeps the first length bytes; a large upload is not copied to cut its end.
    void truncate(qsizetype length);

    // The user replaced removed bytes from position from with inserted.
    void applyUserEdit(qsizetype from, qsizetype removed, QByteArrayView inserted);

private:
    TransferView &m_view;
    QByteArray m_bytes;
};
