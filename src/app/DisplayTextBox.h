#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <optional>

// A multi-line text box whose text is exact: one character per byte (Latin-1), CR LF
// kept as two characters, control bytes kept. The widget shows a rendering of it
// (line ends as line breaks, control bytes as their control pictures); what the user
// types flows back into the exact text, a typed line break as CR LF.
//
// Read and write the text through text(), setText() and appendText(): toPlainText()
// gives the rendering, not the exact text.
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
    struct PendingRepair
    {
        int position = 0;
        int length = 0;
        QString replacement;
    };

    class ProgrammaticChange;

    void applyUserEdit(int position, int charsRemoved, int charsAdded);
    void repairRendering();
    qsizetype exactIndex(qsizetype shownPosition) const;

    QString m_text;
    qsizetype m_shownLength = 0; // characters of the rendering of m_text
    bool m_updating = false;
    std::optional<PendingRepair> m_repair; // applied once the document has settled
};
