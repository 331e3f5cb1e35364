#include "DisplayTextBox.h"

#include "Frame.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <utility>

namespace {

// The exact text is kept as bytes, one per character: half the memory of a QString, for
// an upload of megabytes.
constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr char16_t controlPictures = 0x2400; // U+2400 + byte for 0x00 to 0x1F
constexpr char16_t deletePicture = 0x2421;

// Pending text goes into the document in pieces of at most this many bytes. Each insert
// makes passing copies of its piece (its rendering, the accessibility event's text);
// copies the size of a whole frame of a fast upload leave freed space behind that the
// allocator keeps and later copies do not fit.
constexpr qsizetype insertPieceBytes = qsizetype(16) * 1024;

// At most this many pending bytes go in while the program waits for its next event
// rather than with the frame: a record or two of a download (16 characters and CR LF
// each), which then cost their insert while the terminal reads the record, not a frame's
// worth of them at once while the terminal waits for the next. More is an upload's
// stream, which the frame takes in larger and fewer pieces.
constexpr qsizetype fewPendingBytes = 64;

// An LF right after a CR belongs to that line end and takes no place on screen.
bool isLineEndTail(QByteArrayView text, qsizetype i)
{
    return text[i] == lf && i > 0 && text[i - 1] == cr;
}

// How the widget shows an exact text: a CR LF pair, a lone CR and a lone LF each as one
// line break, other control bytes as their control pictures, everything else as itself,
// so that every shown character stands for exactly one exact character (or one CR LF).
QString rendering(QByteArrayView exact, bool previousIsCr)
{
    QString shown;
    shown.reserve(exact.size());
    for (qsizetype i = 0; i < exact.size(); ++i) {
        const char c = exact[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == lf && (i > 0 ? exact[i - 1] == cr : previousIsCr))
            continue;
        if (c == cr || c == lf)
            shown += QChar::ParagraphSeparator;
        else if (byte < 0x20 && c != '\t')
            shown += QChar(char16_t(controlPictures + byte));
        else if (byte == 0x7F)
            shown += QChar(deletePicture);
        else
            shown += QChar(char16_t(byte));
    }
    return shown;
}

// Puts a rendering in at the cursor a line at a time, each line break a block of its own.
// Given a text of many lines at once, the document would keep it whole in its buffer,
// line breaks included, besides the block separator each break becomes: a character per
// line that nothing reads, for as long as the text is shown. line is a buffer to reuse.
void insertLines(QTextCursor &cursor, QStringView shown, const QTextCharFormat &format,
                 const QTextBlockFormat &blockFormat, QString &line)
{
    for (;;) {
        const qsizetype lineEnd = shown.indexOf(QChar::ParagraphSeparator);
        const QStringView text = lineEnd < 0 ? shown : shown.first(lineEnd);
        if (!text.isEmpty()) {
            line.resize(text.size());
            std::copy(text.begin(), text.end(), line.begin());
            cursor.insertText(line, format);
        }
        if (lineEnd < 0)
            return;
        cursor.insertBlock(blockFormat, format);
        shown = shown.sliced(lineEnd + 1);
    }
}

// The exact characters the user meant by what the widget shows: a line break is CR LF,
// the control pictures the rendering uses are their bytes, and a character that is no
// byte becomes '?'.
QByteArray exactOf(QStringView shown)
{
    QByteArray exact;
    exact.reserve(shown.size() + shown.size() / 8);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown[i].unicode();
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n') {
            exact += "\r\n";
        } else if (c == u'\r') {
            exact += "\r\n";
            if (i + 1 < shown.size() && shown[i + 1] == u'\n')
                ++i;
        } else if (c >= controlPictures && c < controlPictures + 0x20 &&
                   c != controlPictures + 0x09 && c != controlPictures + 0x0A &&
                   c != controlPictures + 0x0D) {
            exact += char(c - controlPictures);
        } else if (c == deletePicture) {
            exact += '\x7f';
        } else if (c <= 0xFF) {
            exact += char(c);
        } else {
            exact += '?';
        }
    }
    return exact;
}

} // namespace

// Changes made by the program itself: not user edits, and not kept for undo (an upload
// can be large; the user's undo history starts again after each such change).
class DisplayTextBox::ProgrammaticChange
{
public:
    explicit ProgrammaticChange(DisplayTextBox &box) : m_box(box)
    {
        m_box.m_updating = true;
        m_box.document()->setUndoRedoEnabled(false);
    }
    ~ProgrammaticChange()
    {
        m_box.document()->setUndoRedoEnabled(true);
        m_box.m_updating = false;
    }
    ProgrammaticChange(const ProgrammaticChange &) = delete;
    ProgrammaticChange &operator=(const ProgrammaticChange &) = delete;

private:
    DisplayTextBox &m_box;
};

DisplayTextBox::DisplayTextBox(const QByteArray &text, QWidget *parent)
    : QPlainTextEdit(parent), m_text(text)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    connect(document(), &QTextDocument::contentsChange, this, &DisplayTextBox::applyUserEdit);
    connect(document(), &QTextDocument::contentsChanged, this, &DisplayTextBox::repairRendering);
    m_frame.setSingleShot(true);
    m_frame.setInterval(Frame::ms);
    m_frame.callOnTimeout(this, [this] {
        // Still streaming: the next frame gathers what comes meanwhile.
        if (!showsWholeText() || m_sizeUntold) {
            showPending();
            m_frame.start();
        }
    });
    viewport()->installEventFilter(this);
    if (const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &DisplayTextBox::showFewPendingBytes);
}

QString DisplayTextBox::text() const
{
    return QString::fromLatin1(exact());
}

void DisplayTextBox::setText(const QString &text)
{
    const qsizetype oldLength = textLength();
    const QByteArray exactText = text.toLatin1();
    const QString shown = rendering(exactText, false);
    {
        ProgrammaticChange change(*this);
        m_repair.reset();
        setPlainText(shown);
    }
    m_shownLength = shown.size();
    m_shownExact = exactText.size();
    emit textEdited(0, oldLength, exactText);
    Q_ASSERT(textLength() == m_shownExact); // an owner applies the edit as it is told
}

void DisplayTextBox::showAppended()
{
    showSoon();
}

void DisplayTextBox::showCleared()
{
    {
        ProgrammaticChange change(*this);
        m_repair.reset();
        setPlainText(QString());
    }
    m_shownLength = 0;
    m_shownExact = 0;
}

void DisplayTextBox::showSoon()
{
    if (showsWholeText() || m_frame.isActive())
        return;
    showPending();
    m_frame.start();
}

// A cut into what is shown takes away only the shown end.
void DisplayTextBox::truncate(qsizetype length)
{
    if (length < 0 || length >= textLength())
        return;
    if (length < m_shownExact) {
        const QByteArrayView all = exact();
        const QString cutShown = rendering(all.sliced(length, m_shownExact - length),
                                           length > 0 && all[length - 1] == cr);
        {
            ProgrammaticChange change(*this);
            m_repair.reset();
            QTextCursor end(document());
            end.movePosition(QTextCursor::End);
            end.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, int(cutShown.size()));
            end.removeSelectedText();
        }
        m_shownLength -= cutShown.size();
        m_shownExact = length;
    }
}

// Puts what is pending on screen: costs what the pending text costs.
void DisplayTextBox::showPending()
{
    if (showsWholeText() && !m_sizeUntold)
        return;
    const bool inView = endInView();
    const bool inserted = insertPending(inView);
    if ((inserted && !inView) || m_sizeUntold) {
        QAbstractTextDocumentLayout *layout = document()->documentLayout();
        emit layout->documentSizeChanged(layout->documentSize());
    }
    if (std::exchange(m_sizeUntold, false))
        m_reports.tellHeld();
}

// While records stream out, one at a time, between two waits for the terminal.
void DisplayTextBox::showFewPendingBytes()
{
    if (!m_frame.isActive() || textLength() - m_shownExact > fewPendingBytes)
        return;
    // Text coming into view is shown with the frame's repaint.
    if (endInView())
        return;
    if (insertPending(false, TextChangeReports::Telling::Held))
        m_sizeUntold = true;
}

bool DisplayTextBox::endInView() const
{
    return blockBoundingGeometry(document()->lastBlock()).translated(contentOffset()).top() <=
           viewport()->height();
}

bool DisplayTextBox::insertPending(bool inView, TextChangeReports::Telling telling)
{
    const QByteArrayView all = exact();
    if (m_shownExact >= all.size())
        return false;
    // An LF that completes a CR LF on screen already changes nothing there.
    if (m_shownExact + 1 == all.size() && isLineEndTail(all, m_shownExact)) {
        m_shownExact = all.size();
        return false;
    }
    ProgrammaticChange change(*this);
    // Text added below what the box shows changes nothing on screen but the scroll
    // bar, yet the layout would have the whole box painted again, once a frame for
    // as long as a download runs. So the layout is kept quiet, and only the scroll
    // bar hears of the new size.
    const QSignalBlocker quiet(inView ? nullptr : document()->documentLayout());
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    QTextCharFormat format = end.charFormat();
    format.clearProperty(QTextFormat::ObjectType); // as insertText() has it
    const QTextBlockFormat blockFormat = end.blockFormat();
    QString line;
    while (m_shownExact < all.size()) {
        const QByteArrayView piece =
            all.sliced(m_shownExact).first(std::min(all.size() - m_shownExact, insertPieceBytes));
        const bool afterCr = m_shownExact > 0 && all[m_shownExact - 1] == cr;
        const QString shown = rendering(piece, afterCr);
        {
            // One change, and one report to a screen reader, for the whole piece.
            const TextChangeReports::Inserting told(m_reports, shown, telling);
            end.beginEditBlock();
            insertLines(end, shown, format, blockFormat, line);
            end.endEditBlock();
        }
        m_shownExact += piece.size();
        m_shownLength += shown.size();
    }
    return true;
}

// Whatever may edit the document (a key, a click, a drop, the input method) finds
// it showing the whole text.
bool DisplayTextBox::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
        showPending();
        break;
    default:
        break;
    }
    return QPlainTextEdit::event(event);
}

bool DisplayTextBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::DragEnter:
        case QEvent::Drop:
        case QEvent::ContextMenu:
            showPending();
            break;
        default:
            break;
        }
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

// The exact index where the shown position falls; never between the CR and LF of a pair.
// Walks from the nearer end, so that typing near either end of a large text stays quick.
qsizetype DisplayTextBox::exactIndex(qsizetype shownPosition) const
{
    const char *const text = exact().constData();
    const qsizetype size = m_shownExact;
    const auto takesPlace = [text](qsizetype i) {
        return !(text[i] == lf && i > 0 && text[i - 1] == cr);
    };

    if (shownPosition > m_shownLength / 2) {
        // Stepping back, the walk stops right before a character that takes a place, so
        // never between CR and LF.
        qsizetype i = size;
        for (qsizetype shown = m_shownLength; i > 0 && shown > shownPosition;) {
            --i;
            if (takesPlace(i))
                --shown;
        }
        return i;
    }
    qsizetype i = 0;
    for (qsizetype shown = 0; i < size && shown < shownPosition; ++i) {
        if (takesPlace(i))
            ++shown;
    }
    if (i < size && !takesPlace(i))
        ++i;
    return i;
}

// The document reports what changed in shown positions. Map that onto the exact text as
// it stood before, taking only the characters that really differ from what was shown,
// so that unchanged line ends and control bytes keep their exact form.
void DisplayTextBox::applyUserEdit(int position, int charsRemoved, int charsAdded)
{
    if (m_updating)
        return;
    Q_UNUSED(charsAdded); // derived from the lengths: reports may include the final separator

    // The document may report more than it holds (its final paragraph separator, or the
    // whole document); the lengths before and after settle what really changed.
    const qsizetype newShownLength = document()->characterCount() - 1;
    qsizetype pos = std::clamp<qsizetype>(position, 0, m_shownLength);
    qsizetype removed = std::clamp<qsizetype>(charsRemoved, 0, m_shownLength - pos);
    qsizetype added = newShownLength - (m_shownLength - removed);
    if (added < 0 || pos + added > newShownLength) {
        pos = 0;
        removed = m_shownLength;
        added = newShownLength;
    }

    QTextCursor selection(document());
    selection.setPosition(int(pos));
    selection.setPosition(int(pos + added), QTextCursor::KeepAnchor);
    const QString addedShown = selection.selectedText();

    const qsizetype oldFrom = exactIndex(pos);
    const qsizetype oldTo = exactIndex(pos + removed);
    const QByteArrayView before = exact();
    const QString removedShown = rendering(before.sliced(oldFrom, oldTo - oldFrom),
                                           oldFrom > 0 && before[oldFrom - 1] == cr);

    // Leave alone what reads the same before and after.
    const qsizetype common = std::min(removedShown.size(), addedShown.size());
    qsizetype head = 0;
    while (head < common && removedShown[head] == addedShown[head])
        ++head;
    qsizetype tail = 0;
    while (tail < common - head &&
           removedShown[removedShown.size() - 1 - tail] == addedShown[addedShown.size() - 1 - tail])
        ++tail;

    const qsizetype shownFrom = pos + head;
    const QString typed = addedShown.sliced(head, addedShown.size() - head - tail);
    const qsizetype from = exactIndex(shownFrom);
    const qsizetype to = exactIndex(pos + removed - tail);

    // An LF right after the edit may change its role: after a deleted character a lone CR
    // and a lone LF can meet and become one line end.
    const bool lfFollows = to < m_shownExact && before[to] == lf;
    const bool lfWasShown = lfFollows && !isLineEndTail(before, to);

    const QByteArray inserted = exactOf(typed);
    const qsizetype lengthAfter = textLength() - (to - from) + inserted.size();
    m_shownExact += inserted.size() - (to - from);
    emit textEdited(from, to - from, inserted);
    Q_ASSERT(textLength() == lengthAfter); // an owner applies the edit as it is told
    Q_UNUSED(lengthAfter);

    const QByteArrayView after = exact();
    const qsizetype regionEnd = from + inserted.size() + (lfFollows ? 1 : 0);
    const QString expected =
        rendering(after.sliced(from, regionEnd - from), from > 0 && after[from - 1] == cr);
    const QString actual = lfWasShown ? typed + QChar(QChar::ParagraphSeparator) : typed;
    m_shownLength = newShownLength - actual.size() + expected.size();
    if (expected != actual)
        m_repair = PendingRepair{int(shownFrom), int(actual.size()), expected};
}

// Shows the exact text's own rendering where the user's edit left something else on
// screen (a pasted control byte, a character that is no byte, two line ends that became
// one). Done once the document has finished the edit. The undo history ends here: undoing
// only the repair, or only the edit under it, would show something else again.
void DisplayTextBox::repairRendering()
{
    if (m_updating || !m_repair)
        return;
    const PendingRepair repair = *std::exchange(m_repair, std::nullopt);
    ProgrammaticChange change(*this);
    QTextCursor cursor(document());
    cursor.setPosition(repair.position);
    cursor.setPosition(repair.position + repair.length, QTextCursor::KeepAnchor);
    cursor.insertText(repair.replacement);
}
