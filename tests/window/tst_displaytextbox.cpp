#include "OwnedTextBox.h"
#include "app/DisplayTextBox.h"
#include "app/TextChangeReports.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <tuple>

namespace {

// Latin-1 bytes as text, NUL bytes included.
QString bytes(const char *data, qsizetype size)
{
    return QString::fromLatin1(data, size);
}

// What the widget shows, each line break as '\n' (toPlainText would also turn U+00A0 into
// a space).
QString shown(const DisplayTextBox &box)
{
    QTextCursor all(box.document());
    all.select(QTextCursor::Document);
    return all.selectedText().replace(QChar::ParagraphSeparator, u'\n');
}

// Keys as a user presses them: '\n' Enter, '\b' Backspace, '\x7f' Delete, '\x1a' Ctrl+Z;
// any other character is typed.
void press(QWidget *widget, const QString &keys)
{
    for (const QChar key : keys) {
        switch (key.unicode()) {
        case u'\n':
            QTest::keyClick(widget, Qt::Key_Return);
            break;
        case u'\b':
            QTest::keyClick(widget, Qt::Key_Backspace);
            break;
        case 0x7f:
            QTest::keyClick(widget, Qt::Key_Delete);
            break;
        case 0x1a:
            QTest::keyClick(widget, Qt::Key_Z, Qt::ControlModifier);
            break;
        default:
            if (key.unicode() < 0x80) {
                QTest::keyClicks(widget, QString(key));
            } else {
                // QTest types only ASCII; a composed character arrives as its text alone.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier,
                                  QString(key));
                QCoreApplication::sendEvent(widget, &press);
                QCoreApplication::sendEvent(widget, &release);
            }
        }
    }
}

} // namespace

class tst_DisplayTextBox : public QObject
{
    Q_OBJECT

private slots:
    void exactText_data();
    void exactText();
    void appendAcrossLineEnd();
    void appendInChunks_data();
    void appendInChunks();
    void largePendingText_data();
    void largePendingText();
    void userEdits_data();
    void userEdits();
    void insertedText_data();
    void insertedText();
    void userInputWhileAppendsWait_data();
    void userInputWhileAppendsWait();
    void setTextThatCutsTheEnd_data();
    void setTextThatCutsTheEnd();
    void appendAfterUserEdit();
    void appendsBelowTheViewShowAsTheWholeText_data();
    void appendsBelowTheViewShowAsTheWholeText();
    void fewBytesBelowTheViewGoInWhenTheLoopWaits_data();
    void fewBytesBelowTheViewGoInWhenTheLoopWaits();
    void charactersBeyondLatin1AreKeptAsQuestionMarks();
    void reportsFindQtsTextControl();
};

void tst_DisplayTextBox::exactText_data()
{
    QTest::addColumn<QString>("exact");
    QTest::addColumn<QString>("display");

    QTest::newRow("plain") << "0001"
                           << "0001";
    QTest::newRow("CR LF") << "AB\r\nCD"
                           << "AB\nCD";
    QTest::newRow("lone CR") << "A\rB"
                             << "A\nB";
    QTest::newRow("lone LF") << "A\nB"
                             << "A\nB";
    QTest::newRow("LF then CR") << "A\n\rB"
                                << "A\n\nB";
    QTest::newRow("records") << "0001\r\n0002\r\n"
                             << "0001\n0002\n";
    QTest::newRow("control bytes") << bytes("\x06\x00\x01\x1f\x7f\tZ", 7)
                                   << QString::fromUtf16(u"\u2406\u2400\u2401\u241f\u2421\tZ");
    QTest::newRow("upload trailer")
        << bytes("A\r\n\x02\x01", 5) << QString::fromUtf16(u"A\n\u2402\u2401");
    QTest::newRow("Latin-1") << QString::fromUtf16(u"\u00a0\u00e9\u00ff\u0080")
                             << QString::fromUtf16(u"\u00a0\u00e9\u00ff\u0080");
}

void tst_DisplayTextBox::exactText()
{
    QFETCH(QString, exact);
    QFETCH(QString, display);

    OwnedTextBox set;
    set.setText(exact);
    QCOMPARE(set.text(), exact);
    QCOMPARE(set.textLength(), exact.size());
    QTRY_COMPARE(shown(set), display);

    OwnedTextBox appended;
    for (const QChar c : exact)
        appended.appendText(QString(c));
    QCOMPARE(appended.text(), exact);
    QTRY_COMPARE(shown(appended), display);
}

void tst_DisplayTextBox::appendAcrossLineEnd()
{
    OwnedTextBox box;
    box.appendText(QStringLiteral("A\r"));
    QTRY_COMPARE(shown(box), QStringLiteral("A\n"));
    box.appendText(QStringLiteral("\nB\r"));
    QCOMPARE(box.text(), QStringLiteral("A\r\nB\r"));
    QTRY_COMPARE(shown(box), QStringLiteral("A\nB\n"));
    box.appendText(QStringLiteral("\n"));
    QCOMPARE(box.text(), QStringLiteral("A\r\nB\r\n"));
    QTRY_COMPARE(shown(box), QStringLiteral("A\nB\n"));
    QTRY_COMPARE(box.document()->blockCount(), 3);
}

void tst_DisplayTextBox::appendInChunks_data()
{
    QTest::addColumn<int>("chunkSize");
    for (int size : {1, 2, 3, 5, 64})
        QTest::addRow("%d", size) << size;
}

// However an upload is cut into chunks, the text and what is shown are those of the whole.
void tst_DisplayTextBox::appendInChunks()
{
    QFETCH(int, chunkSize);
    const QString upload = bytes("\x02"
                                 "0001\r\n0002\r\n\r\n\n\r\r\nX\x06\x00\x7f"
                                 "0003\r\n\x01",
                                 34);

    OwnedTextBox whole;
    whole.setText(upload);
    OwnedTextBox chunked;
    for (qsizetype i = 0; i < upload.size(); i += chunkSize)
        chunked.appendText(upload.mid(i, chunkSize));

    QCOMPARE(chunked.text(), upload);
    QTRY_COMPARE(shown(chunked), shown(whole));
    QTRY_COMPARE(chunked.document()->blockCount(), whole.document()->blockCount());
}

void tst_DisplayTextBox::largePendingText_data()
{
    QTest::addColumn<QString>("pending");
    // One of the two puts a CR and its LF into different inserts, whatever their size.
    const QString pairs = QStringLiteral("\r\n").repeated(64 * 1024);
    QTest::newRow("pairs from the start") << pairs + QStringLiteral("Z");
    QTest::newRow("pairs after one byte") << QStringLiteral("Y") + pairs + QStringLiteral("Z");
}

// What waits for the next frame can be large; it is shown as the whole text would be,
// a line end cut between two inserts included.
void tst_DisplayTextBox::largePendingText()
{
    QFETCH(QString, pending);
    const QString lead = QStringLiteral("X");

    OwnedTextBox whole;
    whole.setText(lead + pending);
    OwnedTextBox box;
    box.appendText(lead);
    QCOMPARE(shown(box), lead); // shown at once; the next append waits for the frame
    box.appendText(pending);
    QVERIFY(!box.showsWholeText());

    QTRY_VERIFY(box.showsWholeText());
    QCOMPARE(box.text(), lead + pending);
    QCOMPARE(box.document()->blockCount(), whole.document()->blockCount());
    QCOMPARE(shown(box), shown(whole));
}

void tst_DisplayTextBox::userEdits_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("from"); // selection in shown characters
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("exact");
    QTest::addColumn<QString>("display");

    QTest::newRow("type at the end") << "AB" << 2 << 2 << "cd"
                                     << "ABcd"
                                     << "ABcd";
    QTest::newRow("Enter is CR LF") << "ABCD" << 2 << 2 << "\n"
                                    << "AB\r\nCD"
                                    << "AB\nCD";
    QTest::newRow("Enter at the end") << "AB" << 2 << 2 << "\nC"
                                      << "AB\r\nC"
                                      << "AB\nC";
    QTest::newRow("type after a line end") << "AB\r\n"
                                           << 3 << 3 << "C"
                                           << "AB\r\nC"
                                           << "AB\nC";
    QTest::newRow("Backspace over CR LF") << "AB\r\nCD" << 3 << 3 << "\b"
                                          << "ABCD"
                                          << "ABCD";
    QTest::newRow("Delete over CR LF") << "AB\r\nCD" << 2 << 2 << "\x7f"
                                       << "ABCD"
                                       << "ABCD";
    QTest::newRow("Backspace over a lone CR") << "A\rB" << 2 << 2 << "\b"
                                              << "AB"
                                              << "AB";
    QTest::newRow("selection across a line end") << "AB\r\nCD" << 1 << 4 << "x"
                                                 << "AxD"
                                                 << "AxD";
    QTest::newRow("selection replaced by Enter") << "ABCD" << 1 << 3 << "\n"
                                                 << "A\r\nD"
                                                 << "A\nD";
    QTest::newRow("control bytes around")
        << bytes("\x06\x06", 2) << 1 << 1 << "z" << bytes("\x06z\x06", 3)
        << QString::fromUtf16(u"\u2406z\u2406");
    QTest::newRow("no-break space kept")
        << QString::fromUtf16(u"A\u00a0B") << 3 << 3 << "c" << QString::fromUtf16(u"A\u00a0Bc")
        << QString::fromUtf16(u"A\u00a0Bc");
    QTest::newRow("lone CR meets lone LF") << "A\rB\nC" << 3 << 3 << "\b"
                                           << "A\r\nC"
                                           << "A\nC";
    // Now shown as one line end, the meeting has no undo.
    QTest::newRow("meeting not undone") << "A\rB\nC" << 3 << 3 << "\b\x1a"
                                        << "A\r\nC"
                                        << "A\nC";
    QTest::newRow("no byte for it") << "A" << 1 << 1 << QString::fromUtf16(u"\u20ac") << "A?"
                                    << "A?";
    QTest::newRow("undo typing") << "AB" << 2 << 2 << "x\x1a"
                                 << "AB"
                                 << "AB";
    QTest::newRow("undo Enter") << "AB" << 1 << 1 << "\n\x1a"
                                << "AB"
                                << "AB";
    QTest::newRow("everything replaced") << bytes("A\r\nB\x06", 5) << 0 << 4 << "q"
                                         << "q"
                                         << "q";
}

void tst_DisplayTextBox::userEdits()
{
    QFETCH(QString, initial);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, keys);
    QFETCH(QString, exact);
    QFETCH(QString, display);

    OwnedTextBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setText(initial);
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);

    press(&box, keys);

    QCOMPARE(box.text(), exact);
    QTRY_COMPARE(shown(box), display);
    // Shown and exact still line up: typing at the end lands at the end.
    box.moveCursor(QTextCursor::End);
    press(&box, QStringLiteral("#"));
    QCOMPARE(box.text(), exact + u'#');
}

void tst_DisplayTextBox::insertedText_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("exact");
    QTest::addColumn<QString>("display");

    QTest::newRow("control bytes") << "X"
                                   << bytes("a\x06"
                                            "b\x00",
                                            4)
                                   << bytes("Xa\x06"
                                            "b\x00",
                                            5)
                                   << QString::fromUtf16(u"Xa\u2406b\u2400");
    QTest::newRow("line ends") << "X"
                               << "a\r\nb\rc\nd"
                               << "Xa\r\nb\r\nc\r\nd"
                               << "Xa\nb\nc\nd";
    QTest::newRow("control pictures")
        << "X" << QString::fromUtf16(u"\u2406\u240a\u2421") << bytes("X\x06?\x7f", 4)
        << QString::fromUtf16(u"X\u2406?\u2421");
}

// Pasted or otherwise inserted text goes the same way as typed text.
void tst_DisplayTextBox::insertedText()
{
    QFETCH(QString, initial);
    QFETCH(QString, inserted);
    QFETCH(QString, exact);
    QFETCH(QString, display);

    OwnedTextBox box;
    box.setText(initial);
    box.moveCursor(QTextCursor::End);
    box.insertPlainText(inserted);

    QCOMPARE(box.text(), exact);
    QTRY_COMPARE(shown(box), display);
}

void tst_DisplayTextBox::setTextThatCutsTheEnd_data()
{
    QTest::addColumn<QStringList>("appends"); // the first at once, the rest in one frame
    QTest::addColumn<QString>("cut");
    QTest::addColumn<bool>("byTruncate"); // truncate() rather than setText()

    const QList<std::tuple<const char *, QStringList, QString>> cases = {
        {"an upload's trailer", {"0001\r\n0002\r\n", "0003\r\n\x01"}, "0001\r\n0002\r\n0003"},
        {"between CR and LF", {"0001\r\n0002"}, "0001\r"},
        {"a lone CR kept", {"A\rB"}, "A\r"},
        {"the CR cut", {"AB\rC"}, "AB"},
        {"within what waits", {"0001\r\n", "0002\r\n0003"}, "0001\r\n000"},
        {"into what is shown, with more waiting",
         {"0001\r\n0002\r\n0003", "\r\n0004"},
         "0001\r\n0002\r\n00"},
    };
    for (const auto &[name, appends, cut] : cases) {
        QTest::addRow("%s, set", name) << appends << cut << false;
        QTest::addRow("%s, truncated", name) << appends << cut << true;
    }
}

// Cutting the end off, by a shorter text or by truncating: the text and what is shown are
// those of a box given the shorter text whole.
void tst_DisplayTextBox::setTextThatCutsTheEnd()
{
    QFETCH(QStringList, appends);
    QFETCH(QString, cut);
    QFETCH(bool, byTruncate);

    OwnedTextBox box;
    for (const QString &chunk : appends)
        box.appendText(chunk);
    if (byTruncate)
        box.cutTo(cut.size());
    else
        box.setText(cut);
    OwnedTextBox whole;
    whole.setText(cut);

    QCOMPARE(box.text(), cut);
    QCOMPARE(box.textLength(), cut.size());
    QTRY_COMPARE(shown(box), shown(whole));
    QCOMPARE(box.document()->blockCount(), whole.document()->blockCount());
    // Still the same text when more comes.
    box.appendText(QStringLiteral("\nX"));
    whole.appendText(QStringLiteral("\nX"));
    QCOMPARE(box.text(), whole.text());
    QTRY_COMPARE(shown(box), shown(whole));
}

// Appends gathered for the next frame are on screen before any user input can edit the
// text: what arrived earlier always lands before what the user adds.
void tst_DisplayTextBox::userInputWhileAppendsWait_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("added"); // what the input itself adds at the end

    QTest::newRow("key press") << "key"
                               << "x";
    QTest::newRow("input method") << "input method"
                                  << "x";
    QTest::newRow("drop") << "drop"
                          << "x";
    QTest::newRow("mouse press") << "mouse press" << QString();
    QTest::newRow("double click") << "double click" << QString();
    QTest::newRow("context menu") << "context menu" << QString();
    QTest::newRow("focus") << "focus" << QString();
}

void tst_DisplayTextBox::userInputWhileAppendsWait()
{
    QFETCH(const QString, input);
    QFETCH(const QString, added);

    OwnedTextBox box;
    box.resize(240, 160);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.appendText(QStringLiteral("0001\r"));
    box.appendText(QStringLiteral("\n0002"));
    box.appendText(QStringLiteral("\r\n"));
    QCOMPARE(box.text(), QStringLiteral("0001\r\n0002\r\n"));
    QCOMPARE(box.textLength(), 12);
    // Still waiting for the frame: the input below is what must bring it on screen.
    QCOMPARE(shown(box), QStringLiteral("0001\n"));
    box.moveCursor(QTextCursor::End);
    // Below the last line: the end of the text, whatever is shown by then.
    const QPoint end(box.viewport()->width() / 2, box.viewport()->height() - 2);

    if (input == u"key") {
        press(&box, added);
    } else if (input == u"input method") {
        QInputMethodEvent commit;
        commit.setCommitString(added);
        QCoreApplication::sendEvent(&box, &commit);
    } else if (input == u"drop") {
        QMimeData data;
        data.setText(added);
        QDragEnterEvent enter(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box.viewport(), &enter);
        QDragMoveEvent move(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box.viewport(), &move);
        QDropEvent drop(QPointF(end), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box.viewport(), &drop);
    } else if (input == u"mouse press") {
        QTest::mouseClick(box.viewport(), Qt::LeftButton, Qt::NoModifier, end);
    } else if (input == u"double click") {
        QTest::mouseDClick(box.viewport(), Qt::LeftButton, Qt::NoModifier, end);
    } else if (input == u"context menu") {
        // The menu waits for the user; the user closes it.
        QTimer::singleShot(0, &box, [] {
            if (QWidget *menu = QApplication::activePopupWidget())
                menu->close();
        });
        QContextMenuEvent menu(QContextMenuEvent::Mouse, end, box.viewport()->mapToGlobal(end));
        QCoreApplication::sendEvent(box.viewport(), &menu);
    } else {
        QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(&box, &focus);
    }

    QCOMPARE(box.text(), QStringLiteral("0001\r\n0002\r\n") + added);
    QCOMPARE(shown(box), QStringLiteral("0001\n0002\n") + added);
}

void tst_DisplayTextBox::appendAfterUserEdit()
{
    OwnedTextBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setText(QStringLiteral("0001\r"));
    box.moveCursor(QTextCursor::Start);
    press(&box, QStringLiteral("x"));
    box.appendText(QStringLiteral("\n0002\r\n"));

    QCOMPARE(box.text(), QStringLiteral("x0001\r\n0002\r\n"));
    QTRY_COMPARE(shown(box), QStringLiteral("x0001\n0002\n"));
}

// Lines appended far below what the box shows leave the screen as a box given the whole
// text shows it: the scroll bar included, at the top and scrolled to the end. A frame's
// worth at a time, as an upload comes; or one at a time with the program waiting in
// between, as a download's records go out.
void tst_DisplayTextBox::appendsBelowTheViewShowAsTheWholeText_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("linesPerWait");

    QTest::newRow("a frame's worth at a time") << 300 << 20;
    QTest::newRow("a line at a time") << 60 << 1;
}

void tst_DisplayTextBox::appendsBelowTheViewShowAsTheWholeText()
{
    QFETCH(int, lines);
    QFETCH(int, linesPerWait);

    const auto screen = [](QWidget &widget) {
        return QGuiApplication::primaryScreen()->grabWindow(widget.winId()).toImage();
    };
    const auto showBox = [](DisplayTextBox &box) {
        box.setFocusPolicy(Qt::NoFocus);
        box.resize(240, 160);
        box.show();
        return QTest::qWaitForWindowExposed(&box);
    };
    OwnedTextBox box;
    QVERIFY(showBox(box));
    QString all;
    for (int line = 0; line < lines; ++line) {
        const QString text = QStringLiteral("%1\r\n").arg(line, 4, 10, QChar(u'0'));
        all += text;
        box.appendText(text);
        if (linesPerWait == 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        else if (line % linesPerWait == linesPerWait - 1)
            QTRY_COMPARE(box.document()->blockCount(), line + 2);
    }
    OwnedTextBox whole;
    QVERIFY(showBox(whole));
    whole.setText(all);

    QCOMPARE(box.text(), all);
    QTRY_COMPARE(box.verticalScrollBar()->maximum(), whole.verticalScrollBar()->maximum());
    QTRY_COMPARE(screen(box), screen(whole));
    box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum());
    whole.verticalScrollBar()->setValue(whole.verticalScrollBar()->maximum());
    QTRY_COMPARE(screen(box), screen(whole));
}

// While appends stream in, a record or two below what the box shows go into the document
// as soon as the program is about to wait for its next event, not a frame later; more
// than that, or text coming into view, waits for the frame.
void tst_DisplayTextBox::fewBytesBelowTheViewGoInWhenTheLoopWaits_data()
{
    QTest::addColumn<int>("linesBefore");
    QTest::addColumn<QString>("appended");
    QTest::addColumn<bool>("goesIn");

    const QString record = QStringLiteral("0123456789ABCDEF\r\n");
    QTest::newRow("a record below the view") << 40 << record << true;
    QTest::newRow("three records below the view") << 40 << record.repeated(3) << true;
    QTest::newRow("four records below the view") << 40 << record.repeated(4) << false;
    QTest::newRow("a record coming into view") << 1 << record << false;
}

void tst_DisplayTextBox::fewBytesBelowTheViewGoInWhenTheLoopWaits()
{
    QFETCH(int, linesBefore);
    QFETCH(QString, appended);
    QFETCH(bool, goesIn);

    OwnedTextBox box;
    box.resize(240, 160);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setText(QStringLiteral("line\r\n").repeated(linesBefore));
    box.appendText(QStringLiteral("first\r\n")); // after a quiet spell: shown at once
    const QString before = box.toPlainText();
    box.appendText(appended); // the frame runs: this waits
    QCOMPARE(box.toPlainText(), before);

    // As the event loop says before it waits (directly: the frame must not come first).
    emit QAbstractEventDispatcher::instance()->aboutToBlock();
    const QString appendedShown =
        QString(appended).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(box.toPlainText(), goesIn ? before + appendedShown : before);
    QCOMPARE(box.showsWholeText(), goesIn);
    QTRY_VERIFY(box.showsWholeText());
    QCOMPARE(box.text(), QStringLiteral("line\r\n").repeated(linesBefore) +
                             QStringLiteral("first\r\n") + appended);
}

// The text is bytes; what is given that no byte can hold reads and shows as '?', as it
// does when typed.
void tst_DisplayTextBox::charactersBeyondLatin1AreKeptAsQuestionMarks()
{
    OwnedTextBox box;
    box.setText(QString::fromUtf16(u"A\u20ac\r\n"));
    box.appendText(QString::fromUtf16(u"\u2400B\u00e9"));

    QCOMPARE(box.text(), QString::fromUtf16(u"A?\r\n?B\u00e9"));
    QTRY_COMPARE(shown(box), QString::fromUtf16(u"A?\n?B\u00e9"));
}

// What a screen reader hears of the box rests on finding Qt's own text control by its
// class name, which Qt does not promise: a Qt that renamed it would leave the control's
// reports on and these silent, a second walk over a large upload for every insert.
void tst_DisplayTextBox::reportsFindQtsTextControl()
{
    QPlainTextEdit box;
    const TextChangeReports reports(box);
    QVERIFY(reports.inPlaceOfControl());
}

QTEST_MAIN(tst_DisplayTextBox)
#include "tst_displaytextbox.moc"
