#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <optional>

// A multi-line text box whose text is exact: one character per byte (Latin-1), CR LF
// kept as two characters, control bytes kept; a character that is no byte is kept as
// '?', given or typed. The widget shows a rendering of it
// (line ends as line breaks, control bytes as their control pictures); what the user
// types flows back into the exact text, a typed line break as CR LF.
//
// Read and write the text through text(), setText() and appendText(): toPlainText()
// gives the rendering, not the exact text.
//
// Appends that come faster than the screen can show them (records going out, an upload
// coming in) reach the widget once a frame: the first after a quiet spell at once, the
// rest together when the frame is due. text() and textLength() count them at once; only
// the rendering waits, and it is brought up to date before any user input reaches it.
class DisplayTextBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit DisplayTextBox(QWidget *parent = nullptr);

    QString text() const;
    qsizetype textLength() const { return m_text.size() + m_pending.size(); }
    // Whether the widget holds the whole text, none of it waiting for the next frame.
    bool showsWholeText() const { return m_pending.isEmpty(); }
    void setText(const QString &text);
    // Appends without re-setting the whole widget: costs what the chunk costs.
    void appendText(const QString &chunk);
    void appendBytes(QByteArrayView chunk);
    // Keeps the first length characters: costs what is cut, not what is kept.
    void truncate(qsizetype length);

signals:
    // Bytes of the exact text were replaced: removed bytes from position from, with
    // inserted. Sent for the user's edits and for setText(), which replaces the whole
    // text; appends and cuts are not told, whoever made them knows.
    void textEdited(qsizetype from, qsizetype removed, const QByteArray &inserted);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct PendingRepair
    {
        int position = 0;
        int length = 0;
        QString replacement;
    };

    class ProgrammaticChange;

    void showPending();
    void applyUserEdit(int position, int charsRemoved, int charsAdded);
    void repairRendering();
    qsizetype exactIndex(qsizetype shownPosition) const;

    // The exact text is m_text, which the widget shows, then m_pending, which it shows
    // once the frame is due.
    QByteArray m_text;
    QByteArray m_pending;
    QTimer m_frame;
    qsizetype m_shownLength = 0; // characters of the rendering of m_text
    bool m_updating = false;
    std::optional<PendingRepair> m_repair; // applied once the document has settled
};
