// What a screen reader hears of the display box's text, on a real accessibility bus:
// every change told once, as Qt's own plain text box tells it.

#include "OwnedTextBox.h"
#include "app/DisplayTextBox.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// One change to a text as a screen reader hears it.
struct Heard
{
    QObject *object = nullptr;
    QAccessible::Event type = QAccessible::TextInserted;
    int position = 0;
    QString inserted;
    QString removed;

    bool operator==(const Heard &other) const
    {
        return type == other.type && position == other.position && inserted == other.inserted &&
               removed == other.removed;
    }
};

QList<Heard> heard;
QAccessible::UpdateHandler busHandler = nullptr;

// Hears the text changes and passes every event on to the bus.
void hear(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *insert = static_cast<QAccessibleTextInsertEvent *>(event);
        heard.append(
            {event->object(), event->type(), insert->changePosition(), insert->textInserted(), {}});
        break;
    }
    case QAccessible::TextRemoved: {
        const auto *remove = static_cast<QAccessibleTextRemoveEvent *>(event);
        heard.append(
            {event->object(), event->type(), remove->changePosition(), {}, remove->textRemoved()});
        break;
    }
    case QAccessible::TextUpdated: {
        const auto *update = static_cast<QAccessibleTextUpdateEvent *>(event);
        heard.append({event->object(), event->type(), update->changePosition(),
                      update->textInserted(), update->textRemoved()});
        break;
    }
    default:
        break;
    }
    if (busHandler)
        busHandler(event);
}

QList<Heard> heardFrom(const QObject *object)
{
    QList<Heard> from;
    for (const Heard &change : heard) {
        if (change.object == object)
            from.append(change);
    }
    return from;
}

char *toString(const Heard &change)
{
    return QTest::toString(QStringLiteral("%1 at %2: +\"%3\" -\"%4\"")
                               .arg(int(change.type))
                               .arg(change.position)
                               .arg(change.inserted.left(40), change.removed.left(40)));
}

// Keys as a user presses them: '\n' Enter, '\b' Backspace; any other character is typed.
void press(QWidget *widget, const QString &keys)
{
    for (const QChar key : keys) {
        if (key == u'\n')
            QTest::keyClick(widget, Qt::Key_Return);
        else if (key == u'\b')
            QTest::keyClick(widget, Qt::Key_Backspace);
        else
            QTest::keyClicks(widget, QString(key));
    }
}

} // namespace

class tst_ScreenReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void upload();
    void recordsGoingOut();
    void edits();
};

void tst_ScreenReader::initTestCase()
{
    // The bridge turns on once it has found the bus; a test that ran without it would
    // hear nothing and prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);
    busHandler = QAccessible::installUpdateHandler(hear);
}

void tst_ScreenReader::init()
{
    heard.clear();
}

// An upload is heard as the box shows it, each change once: the pieces told add up to the
// whole text, in order.
void tst_ScreenReader::upload()
{
    OwnedTextBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    int changes = 0;
    connect(box.document(), &QTextDocument::contentsChange, this, [&] { ++changes; });

    const QString record = QStringLiteral("0123456789ABCDEF\r\n");
    box.appendText(QStringLiteral("\x02"));
    box.appendText(record.repeated(5000) + QStringLiteral("\r\n\x01"));
    QTRY_VERIFY(box.showsWholeText());

    const QList<Heard> told = heardFrom(&box);
    QCOMPARE(told.size(), changes);
    QString whole;
    for (const Heard &change : told) {
        QCOMPARE(change.type, QAccessible::TextInserted);
        QCOMPARE(change.position, whole.size());
        whole += change.inserted;
    }
    QTextCursor all(box.document());
    all.select(QTextCursor::Document);
    QCOMPARE(whole, all.selectedText());
}

// Records going out one by one below the view, the program waiting for the terminal
// after each, are heard once a frame as the screen shows them: those that went in since
// the last frame as one insert, and before whatever changes the text next.
void tst_ScreenReader::recordsGoingOut()
{
    const QString record = QStringLiteral("0123456789ABCDEF\r\n");
    const QString shownRecord =
        QStringLiteral("0123456789ABCDEF") + QChar(QChar::ParagraphSeparator);
    const auto insert = [](int position, const QString &text) {
        return Heard{nullptr, QAccessible::TextInserted, position, text, {}};
    };
    // Sends one record at once, after a quiet spell, then two more as a download does;
    // the event loop is told directly that it is about to wait, so that the frame cannot
    // come first.
    const auto sendRecords = [&](OwnedTextBox &box) {
        box.resize(240, 160);
        box.show();
        if (!QTest::qWaitForWindowExposed(&box))
            return -1;
        box.setText(QStringLiteral("line\r\n").repeated(40));
        heard.clear();
        const int end = box.document()->characterCount() - 1;
        for (int i = 0; i < 3; ++i) {
            box.appendText(record);
            emit QAbstractEventDispatcher::instance()->aboutToBlock();
        }
        return end;
    };

    OwnedTextBox box;
    const int end = sendRecords(box);
    QVERIFY(end > 0);
    QCOMPARE(heardFrom(&box), QList<Heard>{insert(end, shownRecord)});
    QTRY_COMPARE(heardFrom(&box),
                 (QList<Heard>{insert(end, shownRecord),
                               insert(end + int(shownRecord.size()), shownRecord.repeated(2))}));

    OwnedTextBox replaced;
    QCOMPARE(sendRecords(replaced), end);
    replaced.setText(QStringLiteral("X"));
    const QList<Heard> told = heardFrom(&replaced);
    QVERIFY(told.size() > 2);
    QCOMPARE(told.mid(0, 2),
             (QList<Heard>{insert(end, shownRecord),
                           insert(end + int(shownRecord.size()), shownRecord.repeated(2))}));
    QCOMPARE(told.back().inserted, QStringLiteral("X"));
}

// What the user types, and text set anew in between, is heard as from Qt's own box.
void tst_ScreenReader::edits()
{
    OwnedTextBox box;
    QPlainTextEdit plain;
    for (QWidget *widget : {static_cast<QWidget *>(&box), static_cast<QWidget *>(&plain)}) {
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
    }

    const auto both = [&](const std::function<void(QPlainTextEdit &)> &step) {
        step(box);
        step(plain);
    };
    box.setText(QStringLiteral("0001\r\n0002"));
    plain.setPlainText(QStringLiteral("0001\n0002"));
    both([](QPlainTextEdit &edit) {
        edit.moveCursor(QTextCursor::End);
        press(&edit, QStringLiteral("ab\b\ncd"));
    });
    box.setText(QStringLiteral("X\r\nY"));
    plain.setPlainText(QStringLiteral("X\nY"));
    both([](QPlainTextEdit &edit) {
        edit.moveCursor(QTextCursor::Start);
        press(&edit, QStringLiteral("z\n\b\b"));
    });

    QVERIFY(!heardFrom(&plain).isEmpty());
    QCOMPARE(heardFrom(&box), heardFrom(&plain));
}

QTEST_MAIN(tst_ScreenReader)
#include "tst_screenreader.moc"
