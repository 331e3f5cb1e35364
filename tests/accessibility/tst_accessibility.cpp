/*
 * Qt Test cases for what a screen reader and the keyboard meet in the main window and the
 * properties dialog. They cover accessible names, descriptions, shortcuts and label relations, the
 * Tab order, three ways to press Clear, how the file name box looks and reads, and how a message
 * box is announced. init builds fresh settings, a window, a port, an action and a dialog under a
 * plain owner widget before each test function runs, once per data row for a data-driven one.
 * cleanup destroys them again.
 */
#include "MessageBoxWatcher.h"
#include "TestSettings.h"

#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "properties/PropertiesDialog.h"
#include "serial/SerialPort.h"
#include "widgets/MessageBox.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <memory>

namespace {

// A control by its path of object names below the form, "sbrStatus/Status" for a
// status panel.
QWidget *findControl(const QWidget *form, const QString &path)
{
    // Each name is looked for among all descendants of the widget found before it. So
    // "sbrStatus/Status" finds the status bar, then the panel label inside it that
    // StatusBar::addPanel named after its key. Any name that is not found gives nullptr.
    const QWidget *within = form;
    QWidget *found = nullptr;
    for (const QString &name : path.split(u'/')) {
        found = within->findChild<QWidget *>(name);
        if (!found)
            return nullptr;
        within = found;
    }
    return found;
}

QAccessibleInterface *accessible(QObject *object)
{
    // A null object gives a null interface, so a control that is not found fails at QVERIFY(iface)
    // instead of crashing.
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

// The objects a relation of the interface points at.
QObjectList related(QAccessibleInterface *iface, QAccessible::Relation relation)
{
    QObjectList objects;
    for (const auto &[other, kind] : iface->relations(relation))
        objects += other->object();
    return objects;
}

// Whether the interface or one of its descendants is named by the text.
bool hasDescendantNamed(QAccessibleInterface *iface, const QString &name)
{
    // The search is depth first and stops at the first match. A message box's own name is its
    // title, so its text has to be found among its descendants.
    if (iface->text(QAccessible::Name) == name)
        return true;
    for (int index = 0; index < iface->childCount(); ++index) {
        if (QAccessibleInterface *child = iface->child(index);
            child && hasDescendantNamed(child, name))
            return true;
    }
    return false;
}

enum class Press
{
    AccessKey,
    Space,
    Action
};

QString nameOfFocus()
{
    QWidget *focus = QApplication::focusWidget();
    QAccessibleInterface *iface = accessible(focus);
    // Used only in focusChain's failure message; it gives "<no focus>" when no widget has the
    // focus.
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no focus>");
}

} // namespace

class tst_Accessibility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void names_data();
    void names();
    void focusChain_data();
    void focusChain();
    void keyboardPress_data();
    void keyboardPress();
    void fileNameBoxLooksDisabled();
    void fileNameBoxGivesItsText();
    void messageBoxText_data();
    void messageBoxText();

private:
    QWidget *form(bool dialog) const;

    // These are built in init in this order and reset in cleanup in reverse, so the settings come
    // first and go last.
    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<SerialPort> m_port;
    std::unique_ptr<QAction> m_openItem;
    std::unique_ptr<QWidget> m_dialogOwner; // the dialog's parent, as the window is
    // The dialog is owned by m_dialogOwner, not by the test; the QPointer turns null once cleanup
    // deletes the owner.
    QPointer<PropertiesDialog> m_dialog;
};

void tst_Accessibility::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_window = std::make_unique<MainWindow>();
    m_window->setEndProgram([] {});
    m_port = std::make_unique<SerialPort>();
    m_openItem = std::make_unique<QAction>();
    m_dialogOwner = std::make_unique<QWidget>();
    m_dialog = new PropertiesDialog(*m_port, *m_openItem, m_dialogOwner.get());
}

void tst_Accessibility::cleanup()
{
    // The owner goes first and takes the dialog with it, before the port and the action the dialog
    // was built from.
    m_dialogOwner.reset();
    m_openItem.reset();
    m_port.reset();
    m_window.reset();
    m_settings.reset();
}

QWidget *tst_Accessibility::form(bool dialog) const
{
    // The cast gives both branches the type QWidget *, since a PropertiesDialog * and a MainWindow
    // * have no common type of their own.
    return dialog ? static_cast<QWidget *>(m_dialog.data()) : m_window.get();
}

// What a screen reader announces for each control: its name, the labels read out
// before it (label relations: the label beside it, the frame around it), what it
// means and its shortcut. Over AT-SPI a combo box is named by its current entry; its
// label says what it is for.
void tst_Accessibility::names_data()
{
    QTest::addColumn<bool>("inDialog");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("labelledBy");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("shortcut");

    const auto row = [](bool dialog, const char *control, const char *name,
                        const QStringList &labelledBy, const char *description = "",
                        const char *shortcut = "") {
        // Rows are named "window cboPort" or "dialog cboPort", because both forms have a cboPort.
        // An empty description or shortcut is compared as empty text, so a control that has either
        // must list it.
        QTest::newRow(qPrintable(QString::fromLatin1(dialog ? "dialog " : "window ") +
                                 QString::fromLatin1(control)))
            << dialog << QString::fromLatin1(control) << QString::fromLatin1(name) << labelledBy
            << QString::fromLatin1(description) << QString::fromLatin1(shortcut);
    };
    constexpr bool window = false;
    row(window, "cboPort", "1", {"COM Port:"}, "", "Down");
    row(window, "cboSettings", "19200,N,8,1", {"Port Settings:"}, "", "Down");
    row(window, "btnConnect", "CONNECT", {});
    row(window, "btnDisconnect", "DISCONNECT", {});
    row(window, "cmdOpenListFile", "Open List File", {});
    row(window, "txtFileName1", "File Name:", {"File Name:"});
    row(window, "cmdDownloadList", "Download List", {});
    row(window, "txtDisplay1", "Receiver:", {"Receiver:"});
    row(window, "cmdSaveList", "Save as List ", {}, "", "Alt+a");
    row(window, "cmdClear1", "Clear", {}, "", "Alt+l");
    row(window, "cmdExit", "Exit", {});
    // The indicator has no name, only a description; the status panels are reached by path, inside
    // the status bar.
    row(window, "lblIndicator", "", {}, "Transfer Mode");
    row(window, "sbrStatus/Status", "Status:", {}, "Communications Port Status");
    row(window, "sbrStatus/Settings", "Settings:", {}, "Communications Port Settings");
    row(window, "sbrStatus/ConnectTime", "", {}, "Connect Time");

    constexpr bool dialog = true;
    // The frame's label follows the control's own label, and the list comparison is ordered, so
    // this order counts.
    const QStringList connection{"Connection Preferences"};
    row(dialog, "cboPort", "Com1", {"Port:"}, "", "Down");
    row(dialog, "cboSpeed", "19200", {"Maximum Speed"}, "", "Down");
    row(dialog, "cboDataBits", "8", QStringList{"Data Bits:"} + connection, "", "Down");
    row(dialog, "cboParity", "None", QStringList{"Parity:"} + connection, "", "Down");
    row(dialog, "cboStopBits", "1", QStringList{"Stop Bits:"} + connection, "", "Down");
    // Both buttons of a group are labelled by its frame and carry its access key.
    row(dialog, "optEcho0", "Off", {"Echo"}, "", "Alt+E");
    row(dialog, "optEcho1", "On", {"Echo"}, "", "Alt+E");
    row(dialog, "optFlow0", "None", {"Flow Control"}, "", "Alt+F");
    row(dialog, "optFlow1", "Xon/Xoff", {"Flow Control"}, "", "Alt+F");
    row(dialog, "optFlow2", "RTS", {"Flow Control"}, "", "Alt+F");
    row(dialog, "optFlow3", "Xon/RTS", {"Flow Control"}, "", "Alt+F");
    row(dialog, "cmdOK", "OK", {}, "", "Enter");
    row(dialog, "cmdCancel", "Cancel", {});
}

void tst_Accessibility::names()
{
    QFETCH(bool, inDialog);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QStringList, labelledBy);
    QFETCH(QString, description);
    QFETCH(QString, shortcut);

    // A control missing from the form leaves iface null and fails the row below.
    QWidget *widget = findControl(form(inDialog), control);
    QAccessibleInterface *iface = accessible(widget);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), description);
    QCOMPARE(iface->text(QAccessible::Accelerator), shortcut);

    // Both ends of each label relation, as the bridge hands them on.
    QStringList labels;
    // Each label must name the widget back through its Labelled relation, because a screen reader
    // may read the pair from either end.
    for (const auto &[label, relation] : iface->relations(QAccessible::Label)) {
        labels += label->text(QAccessible::Name);
        QVERIFY(related(label, QAccessible::Labelled).contains(widget));
    }
    // The comparison is ordered, so a missing, extra or reordered label fails.
    QCOMPARE(labels, labelledBy);
}

// Tab from the first control walks every control in reading order and comes back.
void tst_Accessibility::focusChain_data()
{
    QTest::addColumn<bool>("inDialog");
    QTest::addColumn<QStringList>("chain");

    // The last name repeats the first: Tab from the last control must come back round to it.
    QTest::newRow("window") << false
                            << QStringList{"cboPort",         "cboSettings",     "btnConnect",
                                           "btnDisconnect",   "cmdOpenListFile", "txtFileName1",
                                           "cmdDownloadList", "txtDisplay1",     "cmdSaveList",
                                           "cmdClear1",       "cmdExit",         "cboPort"};
    // Only one button of each radio group is in the chain.
    QTest::newRow("dialog") << true << QStringList{"tabSettings", "cboPort",    "cboSpeed",
                                                   "cboDataBits", "cboParity",  "cboStopBits",
                                                   "optEcho0",    "optFlow0",   "cmdOK",
                                                   "cmdCancel",   "tabSettings"};
}

void tst_Accessibility::focusChain()
{
    QFETCH(bool, inDialog);
    QFETCH(QStringList, chain);

    // The window's list commands are enabled whichever form is tested; this matters only for the
    // window's chain, since a disabled widget takes no focus.
    QWidget *const shown = form(inDialog);
    // The list commands as they are while a port is open.
    for (const char *name : {"cmdOpenListFile", "cmdDownloadList", "cmdSaveList"})
        findControl(m_window.get(), QString::fromLatin1(name))->setEnabled(true);
    // The form must be active before keyboard focus and Tab can reach it.
    shown->show();
    QVERIFY(QTest::qWaitForWindowActive(shown));

    QWidget *first = findControl(shown, chain.first());
    QVERIFY(first);
    first->setFocus(Qt::TabFocusReason);
    // Each step checks the focus as the accessible state reports it, retrying while focus events
    // are still being delivered. It then presses Tab on whatever widget has the focus, so a wrong
    // turn shows at the next step. The final Tab has nothing after it to check.
    for (qsizetype step = 0; step < chain.size(); ++step) {
        QAccessibleInterface *focused = accessible(findControl(shown, chain[step]));
        QVERIFY(focused);
        QTRY_VERIFY2(focused->state().focused,
                     qPrintable(chain[step] + QStringLiteral(" lacks the focus; it is on ") +
                                nameOfFocus()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

// Clear is used from the keyboard three ways: its access key, Space once it has the
// focus, and the press action a screen reader offers.
void tst_Accessibility::keyboardPress_data()
{
    QTest::addColumn<Press>("press");
    QTest::newRow("access key Alt+L") << Press::AccessKey;
    QTest::newRow("Space on the focused button") << Press::Space;
    QTest::newRow("press action") << Press::Action;
}

void tst_Accessibility::keyboardPress()
{
    QFETCH(Press, press);

    m_window->show();
    // The window is shown and active so that Alt+L reaches its shortcuts.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *display = m_window->findChild<DisplayTextBox *>(QStringLiteral("txtDisplay1"));
    auto *clear = m_window->findChild<QWidget *>(QStringLiteral("cmdClear1"));
    QVERIFY(display && clear);
    // The display gets text so that an empty display afterwards shows Clear ran.
    display->setText(QStringLiteral("A record\r\n"));

    switch (press) {
    case Press::AccessKey:
        QTest::keyClick(m_window.get(), Qt::Key_L, Qt::AltModifier);
        break;
    case Press::Space:
        clear->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(clear->hasFocus());
        QTest::keyClick(clear, Qt::Key_Space);
        break;
    // The row fails unless the accessible button offers the standard press action; if it does, the
    // action is performed.
    case Press::Action: {
        QAccessibleActionInterface *actions = accessible(clear)->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
    }
    }
    // QTRY_COMPARE retries until the display is empty or the timeout passes, since the press may
    // act after keyClick returns.
    QTRY_COMPARE(display->text(), QString());
}

// The file name box takes the focus from Tab, yet looks exactly as the disabled box it
// was: the same pixels as a disabled, read-only box with its palette.
void tst_Accessibility::fileNameBoxLooksDisabled()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *box = m_window->findChild<QLineEdit *>(QStringLiteral("txtFileName1"));
    QVERIFY(box);
    box->setText(QStringLiteral("list.txt"));

    // A twin with the box's parent, palette, geometry and text, made read-only and disabled. It is
    // a local, so it goes when the function returns, before cleanup destroys the window.
    QLineEdit disabledBox(box->parentWidget());
    disabledBox.setPalette(box->palette());
    disabledBox.setGeometry(box->geometry());
    disabledBox.setText(box->text());
    disabledBox.setReadOnly(true);
    disabledBox.setEnabled(false);
    disabledBox.show();
    // The box must lack the focus before the two images are compared pixel for pixel.
    QVERIFY(!box->hasFocus());
    QCOMPARE(box->grab().toImage(), disabledBox.grab().toImage());

    // Towards the mouse it stays inert: a click neither focuses nor selects.
    QTest::mouseDClick(box, Qt::LeftButton, {}, box->rect().center());
    QVERIFY(!box->hasFocus());
    QCOMPARE(box->selectedText(), QString());
    QCOMPARE(box->grab().toImage(), disabledBox.grab().toImage());
}

// With the focus on it, a screen reader reads the file name and learns it is read-only.
void tst_Accessibility::fileNameBoxGivesItsText()
{
    // The window is not shown here: the interface and its states are read from the widget alone.
    auto *box = m_window->findChild<QLineEdit *>(QStringLiteral("txtFileName1"));
    QVERIFY(box);
    box->setText(QStringLiteral("list.txt"));
    QAccessibleInterface *iface = accessible(box);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().readOnly);
    QVERIFY(iface->state().focusable);
    // Unlike the twin in fileNameBoxLooksDisabled, the box is not disabled, which is what lets the
    // focus and a screen reader reach it.
    QVERIFY(!iface->state().disabled);
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("list.txt"));
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("list.txt"));
}

// A message box is announced by the program's title and says its text.
void tst_Accessibility::messageBoxText_data()
{
    QTest::addColumn<bool>("portFailure");
    QTest::addColumn<QString>("text");
    QTest::newRow("message") << false << QStringLiteral("The list file holds no records.");
    QTest::newRow("port failure") << true << QStringLiteral("Port is already open");
}

void tst_Accessibility::messageBoxText()
{
    QFETCH(bool, portFailure);
    QFETCH(QString, text);

    MessageBoxWatcher boxes;
    QString title;
    QAccessible::Role role = QAccessible::NoRole;
    bool saysText = false;
    // The box opens application modal through openModal, so while it is open it is the active
    // modal widget.
    boxes.setActionWhileOpen([&](const RecordedBox &) {
        QAccessibleInterface *iface = accessible(QApplication::activeModalWidget());
        // With no interface, title stays empty and saysText stays false, so the checks below fail.
        if (!iface)
            return;
        title = iface->text(QAccessible::Name);
        role = iface->role();
        saysText = hasDescendantNamed(iface, text);
    });
    // An empty closed callback is passed; openModal runs it only if it is set.
    if (portFailure)
        MessageBox::openPortFailure(m_window.get(), text, {});
    else
        MessageBox::open(m_window.get(), text, QMessageBox::NoIcon, {});

    // Waits for the one box; the watcher must then have answered exactly that box and no second
    // one.
    QVERIFY(boxes.waitForBoxes(1));
    QCOMPARE(boxes.answered(), 1);
    // This is the title MessageBox::open gives every box, read here as the box's accessible name.
    QCOMPARE(title, QStringLiteral("QVTDownloadList"));
    QCOMPARE(role, QAccessible::AlertMessage);
    QVERIFY(saysText);
}

// QTEST_MAIN makes the application object and runs the private slots in order. The moc include is
// needed because this file declares the test class with Q_OBJECT.
QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
