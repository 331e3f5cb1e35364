#pragma once

#include "TextChangeReports.h"

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <optional>

// A multi-line text box whose text is exact: one character per byte (Latin-1), CR LF
// kept as two characters, control bytes kept; a character that is no byte is kept as
// '?', given or typed. The widget shows a rendering of it (line ends as line breaks,
// control bytes as their control pictures); what the user types flows back into the
// exact text, a typed line break as CR LF.
//
// The exact text is its owner's, which the box only reads: the window's box shows the
// text the transfer keeps, so that a large upload is held once. The owner applies every
// textEdited() before the signal returns, and tells the box of its own changes:
// showAppended() after it appends, truncate() before it cuts, showCleared() after it
// empties the text. toPlainText() gives the rendering, not the exact text.
//
// Appends that come faster than the screen can show them (records going out, an upload
// coming in) reach the widget once a frame: the first after a quiet spell at once, the
// rest together when the frame is due. text() and textLength() count them at once; only
// the rendering waits, and it is brought up to date before any user input reaches it.
// A few bytes below what the box shows go in as soon as the program waits for its next
// event instead (a record just sent, while the terminal reads it); the scroll bar still
// hears of them once a frame.
class DisplayTextBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    // Shows text, which its owner keeps.
    explicit DisplayTextBox(const QByteArray &text, QWidget *parent = nullptr);

    QString text() const;
    qsizetype textLength() const { return exact().size(); }
    // Whether the widget holds the whole text, none of it waiting for the next frame.
    bool showsWholeText() const { return m_shownExact == textLength(); }
    // Replaces the whole text, as the user does by selecting all and typing: told to the
    // owner as an edit.
    void setText(const QString &text);
    // The owner's text grew at its end: shows what is new, once a frame.
    void showAppended();
    // The owner emptied its text: the box shows it empty, and tells nothing back.
    void showCleared();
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

    const QByteArray &exact() const { return m_text; }
    void showSoon();
    void showPending();
    void showFewPendingBytes();
    bool endInView() const;
    // Puts the pending text into the document; the layout hears of it only when the
    // box's end is in view. Whether anything changed in the document.
    bool insertPending(bool inView,
                       TextChangeReports::Telling telling = TextChangeReports::Telling::Now);
    void applyUserEdit(int position, int charsRemoved, int charsAdded);
    void repairRendering();
    qsizetype exactIndex(qsizetype shownPosition) const;

    // The exact text: its first m_shownExact bytes are what the widget shows, the rest
    // waits for the frame to be due.
    TextChangeReports m_reports{*this}; // before the box's own handling of changes
    const QByteArray &m_text;
    qsizetype m_shownExact = 0;
    QTimer m_frame;
    // Text went in below the view since the frame: the scroll bar and a screen reader
    // hear of it with the next.
    bool m_sizeUntold = false;
    qsizetype m_shownLength = 0; // characters of the rendering of what is shown
    bool m_updating = false;
    std::optional<PendingRepair> m_repair; // applied once the document has settled
};
