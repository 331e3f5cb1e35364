#pragma once

#include <QPlainTextEdit>
#include <QString>

// A multi-line text box whose text is exact: one character per byte (Latin-1), CR LF
// kept as two characters, control bytes kept. The widget shows a rendering of it
// (line ends as line breaks, control bytes as their control pictures); what the user
// types flows back into the exact text, a typed line break as CR LF.
class DisplayTextBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit DisplayTextBox(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    qsizetype textLength() const { return m_text.size(); }
    void setText(const QString &text);
    // Appends without re-setting the whole widget: costs what the chunk costs.
    void appendText(const QString &chunk);

private:
    void applyUserEdit(int position, int charsRemoved, int charsAdded);

    QString m_text;
    bool m_updating = false;
};
