/*
 * Tests MainWindow as a user and a serial terminal meet it. Controls are found by object name, a
 * PtyPair plays the terminal on a numbered port, and MessageBoxWatcher and FileDialogDriver answer
 * the boxes and dialogs the window opens. Each test gets a fresh TestSettings and MainWindow from
 * init. The window's end-program hook only counts into m_endings, so Exit and Close can be checked
 * without ending the test process. Actions set on the watcher or the driver run while a box or
 * dialog is open, inside its modal loop, which is how tests make the terminal speak under a box.
 */
#include "Controls.h"
#include "FileDialogDriver.h"
#include "MessageBoxWatcher.h"
#include "PortOpening.h"
#include "PtyPair.h"
#include "RunUntil.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "TransferStateAccess.h"
#include "app/DisplayTextBox.h"
#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "serial/SerialPort.h"
#include "transfer/ListTransfer.h"
#include "transfer/TrafficLog.h"
#include "widgets/StatusBar.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpState();
    void typedPortChoices();
    void geometry_data();
    void geometry();
    void fixedSize_data();
    void fixedSize();
    void minimisedKeepsItsSize();
    void clear_data();
    void clear();
    void messageBoxes_data();
    void messageBoxes();
    void messageWhileAnotherIsOpen();
    void waitingDownloadUnderBox_data();
    void waitingDownloadUnderBox();
    void uploadWhileDownloadSuccessfulIsOpen();
    void exitWhileDownloadStalled();
    void buttonsSetting();
    void exitWithClosedPortEndsAtOnce();
    void exitAndCloseCloseAnOpenPort_data();
    void exitAndCloseCloseAnOpenPort();
    void hiddenCloseLeavesThePortOpen();
    void hiddenSaveKeyAsksAndIgnores();
    void trafficLogThatCannotBeWrittenIsSaidOnce();

private:
    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<MainWindow> m_window;
    // Counts the calls of the end-program hook set in init; it is reset there for each test.
    int m_endings = 0;

    // A control of the window under test.
    template <typename T> T *control(const char *name) const
    {
        // The leading :: picks the free function, not this member template of the same name.
        return ::control<T>(*m_window, name);
    }
    // A fresh handle on the window's transfer state on each call, for reading its count, mode and
    // records.
    TransferStateHandle state() const { return TransferStateHandle(transferOf(*m_window)); }
    void stallDownload(PtyPair &terminal, MessageBoxWatcher &boxes);
};

namespace {
// The box texts the download is expected to show on a terminal timeout and on a failed list.
const QString timeoutText = QStringLiteral("Download timeout, please try again!");
const QString listFailureText = QStringLiteral("Download list failure, please try again!");
} // namespace

// A download of three records as a user meets it stalled: the first acknowledged, the
// second timed out by the terminal, and its box closed; the commands are on again.
void tst_MainWindow::stallDownload(PtyPair &terminal, MessageBoxWatcher &boxes)
{
    const QString listPath = m_settings->folder() + QStringLiteral("/list.txt");
    QFile list(listPath);
    QVERIFY(list.open(QIODevice::WriteOnly));
    // Three records of four digits plus CRLF: 3 × 6 = 18 bytes.
    QCOMPARE(list.write("0001\r\n0002\r\n0003\r\n"), 18);
    list.close();
    chooseListFile(*m_window, listPath);
    // Each record goes out alone and the next one waits for the terminal's answer. "\x06"
    // acknowledges 0001, and the byte written after 0002 is the one this test uses for the
    // terminal's timeout.
    control<QPushButton>("cmdDownloadList")->click();
    QCOMPARE(terminal.waitForBytes(4), QByteArray("0001"));
    terminal.write("\x06");
    QCOMPARE(terminal.waitForBytes(4), QByteArray("0002"));
    terminal.write("\x04");
    // A failed QVERIFY here returns only from this helper, so callers check
    // QTest::currentTestFailed() afterwards.
    QVERIFY(boxes.waitForBoxes(1));
    QCOMPARE(boxes.texts(), QStringList{timeoutText});
    QVERIFY(control<QPushButton>("cmdDownloadList")->isEnabled());
}

void tst_MainWindow::init()
{
    // Settings are created first and destroyed last: cleanup destroys the window before the
    // settings it was created under.
    m_settings = std::make_unique<TestSettings>();
    m_window = std::make_unique<MainWindow>();
    m_endings = 0;
    // The hook only counts, so Exit and Close leave the test process running.
    m_window->setEndProgram([this] { ++m_endings; });
}

void tst_MainWindow::cleanup()
{
    m_window.reset();
    m_settings.reset();
}

void tst_MainWindow::startUpState()
{
    MainWindow &w = *m_window;
    QCOMPARE(w.objectName(), QStringLiteral("frmQVTDownloadList"));
    QCOMPARE(w.windowTitle(), QStringLiteral("QVT Download List V1.0.1"));
    // Of the three title-bar buttons checked, only the close button is asked for.
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
    // The window is centred on its screen. With a 1920 × 1080 screen at the origin and a 610 × 480
    // frame, the top left is ((1920 − 610) / 2, (1080 − 480) / 2) = (655, 300).
    const QRect screenArea = w.screen()->geometry();
    const QSize outer = w.frameGeometry().size();
    QCOMPARE(w.frameGeometry().topLeft(),
             screenArea.topLeft() + QPoint((screenArea.width() - outer.width()) / 2,
                                           (screenArea.height() - outer.height()) / 2));

    const auto *port = control<QComboBox>("cboPort");
    const auto *settings = control<QComboBox>("cboSettings");
    QVERIFY(port && settings);
    QVERIFY(port->isEditable() && settings->isEditable());
    QCOMPARE(port->currentText(), QStringLiteral("1"));
    // Ports 1 to 16, with item i holding the number i + 1.
    QCOMPARE(port->count(), 16);
    for (int i = 0; i < 16; ++i)
        QCOMPARE(port->itemText(i), QString::number(i + 1));
    QCOMPARE(settings->currentText(), QStringLiteral("19200,N,8,1"));
    QCOMPARE(settings->count(), 2);
    QCOMPARE(settings->itemText(0), QStringLiteral("19200,N,8,1"));
    QCOMPARE(settings->itemText(1), QStringLiteral("9600,N,8,1"));

    // The list commands start disabled; the connect, clear and exit commands start enabled.
    for (const char *name : {"cmdOpenListFile", "cmdDownloadList", "cmdSaveList"})
        QVERIFY2(!control<QPushButton>(name)->isEnabled(), name);
    for (const char *name : {"btnConnect", "btnDisconnect", "cmdClear1", "cmdExit"})
        QVERIFY2(control<QPushButton>(name)->isEnabled(), name);

    const auto *status = control<StatusBar>("sbrStatus");
    QVERIFY(status);
    QCOMPARE(panelText(*status, QStringLiteral("Status")), QStringLiteral("Status:"));
    QCOMPARE(panelText(*status, QStringLiteral("Settings")), QStringLiteral("Settings:"));
    // The connect time panel starts empty, unlike the other two, which show just their labels.
    QCOMPARE(panelText(*status, QStringLiteral("ConnectTime")), QString());
    QCOMPARE(status->panel(QStringLiteral("Status"))->toolTip(),
             QStringLiteral("Communications Port Status"));
    QCOMPARE(status->panel(QStringLiteral("Settings"))->toolTip(),
             QStringLiteral("Communications Port Settings"));
    QCOMPARE(status->panel(QStringLiteral("ConnectTime"))->toolTip(),
             QStringLiteral("Connect Time"));

    // Both menus hidden and disabled, with all their items; About on the bar itself.
    for (const char *name : {"mnuFile", "mnuPort"}) {
        const auto *menu = control<QMenu>(name);
        QVERIFY2(menu, name);
        QVERIFY2(!menu->menuAction()->isVisible(), name);
        QVERIFY2(!menu->menuAction()->isEnabled(), name);
        QVERIFY2(!menu->isEnabled(), name);
    }
    QStringList portItems;
    // Each item is recorded as objectName=text, so items with empty text, such as MBar1, show as
    // "name=".
    for (const QAction *item : control<QMenu>("mnuPort")->actions())
        portItems += item->objectName() + u'=' + item->text();
    QCOMPARE(portItems, (QStringList{"mnuOpen=Port &Open", "MBar1=", "mnuProperties=Properties...",
                                     "MBar2=", "mnuClose=Close"}));
    QVERIFY(control<QAction>("mnuOpen")->isCheckable());
    QCOMPARE(control<QAction>("mnuSavekey")->text(), QStringLiteral("Save Key"));
    QCOMPARE(control<QAction>("mnuLoadkey")->text(), QStringLiteral("Load File"));
    QCOMPARE(control<QMenu>("mnuFile")->title(), QStringLiteral("   &File"));
    QCOMPARE(control<QMenu>("mnuPort")->title(), QStringLiteral("   &CommPort"));
    const auto *about = control<QAction>("mnuAbout");
    QVERIFY(about);
    QCOMPARE(about->text(), QStringLiteral("   &About"));
    // About is an action of the menu bar itself, not of either hidden menu.
    QVERIFY(w.menuBar()->actions().contains(about));
    QVERIFY(about->isVisible() && about->isEnabled());

    // The named children are the same objects the helpers reach.
    QCOMPARE(control<SerialPort>("MSComm1"), &serialPortOf(w));
    QVERIFY(!serialPortOf(w).isOpen());
    QCOMPARE(control<FileDialog>("OpenLog"), &fileDialogOf(w));
    QCOMPARE(state().recordsLeft(), 0);
    QCOMPARE(portTextOf(w), QStringLiteral("1"));
    QCOMPARE(settingsTextOf(w), QStringLiteral("19200,N,8,1"));
    QCOMPARE(listFilePathOf(w), QString());
    QCOMPARE(control<QLabel>("lblIndicator")->text(), QString());
    QVERIFY(!control<QLabel>("lblIndicator")->isHidden());
    const auto *fileName = control<QLineEdit>("txtFileName1");
    // Read-only and drawn as disabled; Tab still reaches it (tests/accessibility).
    QVERIFY(fileName->isReadOnly());
    QCOMPARE(fileName->palette().color(QPalette::Disabled, QPalette::Base),
             QApplication::palette(w.menuBar()).color(QPalette::Window));
    QCOMPARE(fileName->text(), QString());
    QCOMPARE(control<DisplayTextBox>("txtDisplay1")->text(), QString());
    // The vertical scroll bar shows even when the display is empty.
    QCOMPARE(control<DisplayTextBox>("txtDisplay1")->verticalScrollBarPolicy(),
             Qt::ScrollBarAlwaysOn);
}

// Texts not in the lists stay as typed and do not join the lists.
void tst_MainWindow::typedPortChoices()
{
    QComboBox *port = control<QComboBox>("cboPort");
    QComboBox *settings = control<QComboBox>("cboSettings");
    // Selecting first makes the typed text replace the current text instead of joining it.
    port->lineEdit()->selectAll();
    QTest::keyClicks(port, QStringLiteral("17"));
    // Return on an editable QComboBox adds the text as an item by default. The counts of 16 and 2
    // afterwards show that the window does not let it.
    QTest::keyClick(port, Qt::Key_Return);
    settings->lineEdit()->selectAll();
    QTest::keyClicks(settings, QStringLiteral("4800,N,8,1"));
    QTest::keyClick(settings, Qt::Key_Return);

    QCOMPARE(port->currentText(), QStringLiteral("17"));
    QCOMPARE(port->count(), 16);
    QCOMPARE(settings->currentText(), QStringLiteral("4800,N,8,1"));
    QCOMPARE(settings->count(), 2);
}

// Every control at its designed place, in pixels of the client area (below the menu bar).
void tst_MainWindow::geometry_data()
{
    // The caption is compared with a label's or button's text or a combo box's current text. Rows
    // for other widget types carry an empty caption that is never checked.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("rect");

    QTest::newRow("lblCOM") << "lblCOM"
                            << "COM Port:" << QRect(32, 24, 57, 17);
    QTest::newRow("cboPort") << "cboPort"
                             << "1" << QRect(96, 24, 41, 21);
    QTest::newRow("lblSettings") << "lblSettings"
                                 << "Port Settings:" << QRect(152, 24, 73, 17);
    QTest::newRow("cboSettings") << "cboSettings"
                                 << "19200,N,8,1" << QRect(232, 24, 105, 21);
    QTest::newRow("btnConnect") << "btnConnect"
                                << "CONNECT" << QRect(368, 24, 89, 25);
    QTest::newRow("btnDisconnect") << "btnDisconnect"
                                   << "DISCONNECT" << QRect(488, 24, 89, 25);
    QTest::newRow("lblFileName") << "lblFileName"
                                 << "File Name:" << QRect(136, 64, 97, 17);
    QTest::newRow("cmdOpenListFile") << "cmdOpenListFile"
                                     << "Open List File" << QRect(24, 88, 97, 25);
    QTest::newRow("txtFileName1") << "txtFileName1"
                                  << "" << QRect(136, 88, 441, 25);
    QTest::newRow("labReceiver") << "labReceiver"
                                 << "Receiver:" << QRect(136, 128, 49, 17);
    QTest::newRow("lblIndicator") << "lblIndicator"
                                  << "" << QRect(432, 128, 137, 17);
    QTest::newRow("cmdDownloadList") << "cmdDownloadList"
                                     << "Download List" << QRect(24, 152, 97, 25);
    QTest::newRow("txtDisplay1") << "txtDisplay1"
                                 << "" << QRect(136, 152, 441, 219);
    QTest::newRow("cmdSaveList") << "cmdSaveList"
                                 << "S&ave as List " << QRect(24, 216, 97, 25);
    QTest::newRow("cmdClear1") << "cmdClear1"
                               << "C&lear" << QRect(24, 280, 97, 25);
    QTest::newRow("cmdExit") << "cmdExit"
                             << "Exit" << QRect(24, 344, 97, 25);
    // The status bar sits just below the 407-pixel client area and is 29 pixels high, so together
    // they span the 436 pixels that fixedSize adds to the menu bar.
    QTest::newRow("sbrStatus") << "sbrStatus"
                               << "" << QRect(0, 407, 602, 29);
}

void tst_MainWindow::geometry()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, rect);

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The central widget must measure 602 × 407 and start right under the menu bar.
    const QWidget *client = m_window->centralWidget();
    QCOMPARE(client->size(), QSize(602, 407));
    QCOMPARE(client->mapTo(m_window.get(), QPoint(0, 0)), QPoint(0, m_window->menuBar()->height()));

    const auto *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    const QPoint clientOrigin = client->mapTo(m_window.get(), QPoint(0, 0));
    // Mapped through the window and made relative to the client origin: a widget mapped to (32,
    // menu bar height + 24) gives (32, 24).
    const QPoint topLeft = widget->mapTo(m_window.get(), QPoint(0, 0)) - clientOrigin;
    QCOMPARE(QRect(topLeft, widget->size()), rect);

    // Line edits, the display and the status bar have no caption checked.
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        QCOMPARE(label->text(), caption);
    else if (const auto *button = qobject_cast<const QPushButton *>(widget))
        QCOMPARE(button->text(), caption);
    else if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        QCOMPARE(combo->currentText(), caption);
    if (name == u"lblCOM" || name == u"lblSettings")
        QVERIFY(qobject_cast<const QLabel *>(widget)->alignment() & Qt::AlignRight);
}

void tst_MainWindow::fixedSize_data()
{
    QTest::addColumn<QSize>("dragTo");
    QTest::newRow("larger") << QSize(900, 700);
    QTest::newRow("smaller") << QSize(200, 100);
    QTest::newRow("only wider") << QSize(700, 300);
}

void tst_MainWindow::fixedSize()
{
    QFETCH(QSize, dragTo);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // 602 wide and 436 high below the menu bar: the 407-pixel client area plus the 29-pixel status
    // bar.
    const QSize designed(602, m_window->menuBar()->height() + 436);
    QCOMPARE(m_window->size(), designed);
    // The window system is told that the size cannot change.
    QCOMPARE(m_window->minimumSize(), designed);
    QCOMPARE(m_window->maximumSize(), designed);

    m_window->resize(dragTo);
    // QTRY_COMPARE is used because a window system may apply a resize, and the window's limits on
    // it, later rather than at once.
    QTRY_COMPARE(m_window->size(), designed);
}

void tst_MainWindow::minimisedKeepsItsSize()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QSize designed = m_window->size();
    m_window->showMinimized();
    // Minimising goes through the window system, so its state is polled; the size must match both
    // while minimised and after restoring.
    QTRY_VERIFY(m_window->windowState() & Qt::WindowMinimized);
    QCOMPARE(m_window->size(), designed);
    m_window->showNormal();
    QTRY_VERIFY(!(m_window->windowState() & Qt::WindowMinimized));
    QCOMPARE(m_window->size(), designed);
}

void tst_MainWindow::clear_data()
{
    QTest::addColumn<QString>("arrival");
    // recordsLeft is the transfer's count once the row's state is reached; display and indicator
    // are what the display box and the indicator label then hold.
    QTest::addColumn<int>("recordsLeft");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("indicator");

    QTest::newRow("idle and empty") << "idle" << 0 << ""
                                    << "";
    QTest::newRow("rejected list file") << "rejected" << 10001 << ""
                                        << "";
    // The terminal timed out: the download waits on, with the commands enabled.
    QTest::newRow("download left waiting") << "stalled" << 3 << "0001\r\n0002\r\n"
                                           << "";
    // An upload began while "Download Successful!" was open, and its close cut it short.
    QTest::newRow("upload cut short") << "cut short" << 1 << "A\x06\r\nB"
                                      << "";
}

// Every state is reached as a user and a terminal reach it: a list downloaded from a
// file whose first record is 0001, then what the row names.
void tst_MainWindow::clear()
{
    QFETCH(QString, arrival);
    QFETCH(int, recordsLeft);
    QFETCH(QString, display);
    QFETCH(QString, indicator);

    MainWindow &w = *m_window;
    auto *displayBox = control<DisplayTextBox>("txtDisplay1");
    auto *indicatorLabel = control<QLabel>("lblIndicator");
    auto *fileNameBox = control<QLineEdit>("txtFileName1");
    auto *status = control<StatusBar>("sbrStatus");

    // Port 5 for the pty terminal; connectWindow must be given the same number.
    PtyPair terminal(*m_settings, 5);
    MessageBoxWatcher boxes;
    w.show();
    QVERIFY(connectWindow(w, 5));
    const QString listPath = m_settings->folder() + QStringLiteral("/list.txt");
    // Truncates and rewrites the list file, which closes as the lambda returns. A failed QVERIFY
    // returns only from this lambda.
    const auto writeList = [&](const QByteArray &bytes) {
        QFile file(listPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    };
    // The list file is chosen once; each rewrite below changes what the next download reads.
    chooseListFile(w, listPath);

    // The first record, sent and acknowledged, and the end marker.
    writeList("0001\r\n");
    control<QPushButton>("cmdDownloadList")->click();
    QCOMPARE(terminal.waitForBytes(4), QByteArray("0001"));
    terminal.write("\x06");
    QCOMPARE(terminal.waitForBytes(1), QByteArray(1, '\0'));
    QVERIFY(boxes.waitForBoxes(1));
    QCOMPARE(boxes.texts(), QStringList{"Download Successful!"});

    if (arrival == u"idle") {
        displayBox->setText(QString()); // the user deletes what the box holds
    } else if (arrival == u"rejected") {
        // A second record 17 characters long; the row's count is what the window holds after
        // downloading this file to its end.
        writeList("0001\r\n12345678901234567\r\n");
        QVERIFY(downloadToItsEnd(w));
    } else if (arrival == u"stalled") {
        // Four records, stalled at the second. The timeout box is the second box, after the
        // earlier success box.
        writeList("0001\r\n0002\r\n0003\r\n0004\r\n");
        control<QPushButton>("cmdDownloadList")->click();
        QCOMPARE(terminal.waitForBytes(4), QByteArray("0001"));
        terminal.write("\x06");
        QCOMPARE(terminal.waitForBytes(4), QByteArray("0002"));
        terminal.write("\x04");
        QVERIFY(boxes.waitForBoxes(2));
        QCOMPARE(boxes.texts().last(), QStringLiteral("Download timeout, please try again!"));
    } else {
        // Runs when the next box, the success box of this second download, opens. The terminal's
        // bytes arrive while that box is open, and the test waits until the display shows them.
        boxes.setActionWhileOpen([&](const RecordedBox &) {
            terminal.write(display.toLatin1());
            QVERIFY(QTest::qWaitFor([&] { return displayBox->text() == display; }));
        });
        control<QPushButton>("cmdDownloadList")->click();
        QCOMPARE(terminal.waitForBytes(4), QByteArray("0001"));
        terminal.write("\x06");
        QVERIFY(boxes.waitForBoxes(2));
        // Cleared so that no later box sends the bytes again.
        boxes.setActionWhileOpen({});
    }
    QCOMPARE(state().recordsLeft(), recordsLeft);
    QCOMPARE(displayBox->text(), display);
    QCOMPARE(indicatorLabel->text(), indicator);
    // A known Settings text, so the check after Clear shows it stays untouched.
    status->setPanelText(QStringLiteral("Settings"), QStringLiteral("Settings:"));
    const QString statusText = panelText(*status, QStringLiteral("Status"));

    control<QPushButton>("cmdClear1")->click();

    QCOMPARE(state().recordsLeft(), 0);
    QVERIFY(state().mode() == TransferMode::Idle);
    QCOMPARE(displayBox->text(), QString());
    // An empty QTextDocument still counts one character, its final paragraph separator, so this
    // shows that nothing at all remains.
    QCOMPARE(displayBox->document()->characterCount(), 1);
    QCOMPARE(indicatorLabel->text(), QString());
    // Nothing else.
    QCOMPARE(listFilePathOf(w), listPath);
    QCOMPARE(fileNameBox->text(), QStringLiteral("list.txt"));
    QCOMPARE(state().record(0), QStringLiteral("0001"));
    QCOMPARE(panelText(*status, QStringLiteral("Status")), statusText);
    QCOMPARE(panelText(*status, QStringLiteral("Settings")), QStringLiteral("Settings:"));
    // A download left waiting ends as a failure once Clear has set its count to 0.
    if (arrival == u"stalled") {
        QVERIFY(boxes.waitForBoxes(3));
        QCOMPARE(boxes.texts().last(), QStringLiteral("Download list failure, please try again!"));
    }
}

void tst_MainWindow::messageBoxes_data()
{
    QTest::addColumn<bool>("about");
    QTest::addColumn<QString>("text");
    QTest::newRow("About") << true << "QVT Download List V1.0.1";
    QTest::newRow("DisplayMessage") << false << "Download Successful!";
}

void tst_MainWindow::messageBoxes()
{
    QFETCH(bool, about);
    QFETCH(QString, text);

    MessageBoxWatcher watcher;
    // Checked from inside the box, since no modal widget remains once the box is answered.
    bool modal = false;
    watcher.setActionWhileOpen(
        [&](const RecordedBox &) { modal = QApplication::activeModalWidget() != nullptr; });
    // The box comes either from the About action or from showMessage with an empty close callback.
    if (about)
        control<QAction>("mnuAbout")->trigger();
    else
        viewOf(*m_window).showMessage(text, TransferView::MessageKind::Outcome, {});

    QVERIFY(watcher.waitForBoxes(1));
    QCOMPARE(watcher.count(), 1);
    const RecordedBox box = watcher.boxes().constFirst();
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QCOMPARE(box.text, text);
    // Both boxes are expected to share one title, have no icon and carry a single OK button.
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
}

// A receive event can bring a message while another one waits for its OK.
void tst_MainWindow::messageWhileAnotherIsOpen()
{
    MessageBoxWatcher watcher;
    QStringList closedOrder;
    watcher.setActionWhileOpen([&](const RecordedBox &box) {
        // Only the first box opens another, so the action does not recurse when the inner box
        // opens.
        if (box.index == 0) {
            viewOf(*m_window).showMessage(QStringLiteral("inner"),
                                          TransferView::MessageKind::Outcome,
                                          [&] { closedOrder += QStringLiteral("inner"); });
            // The user answers the box on top first.
            QVERIFY(QTest::qWaitFor([&] { return closedOrder.size() == 1; }));
        }
    });

    viewOf(*m_window).showMessage(QStringLiteral("outer"), TransferView::MessageKind::Outcome,
                                  [&] { closedOrder += QStringLiteral("outer"); });
    QVERIFY(watcher.waitForBoxes(2));

    // Shown outer first and closed inner first: the newest box is answered before the one under
    // it.
    QCOMPARE(watcher.texts(), (QStringList{"outer", "inner"}));
    QCOMPARE(closedOrder, (QStringList{"inner", "outer"}));
    QCOMPARE(watcher.answered(), 2);
}

void tst_MainWindow::waitingDownloadUnderBox_data()
{
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("boxText"); // the box opened; empty for a dialog

    QTest::newRow("About") << "About"
                           << "QVT Download List V1.0.1";
    QTest::newRow("Open List File") << "Open List File" << QString();
    QTest::newRow("Save as List") << "Save as List" << QString();
    // A port text that is not a number makes CONNECT fail with this box.
    QTest::newRow("CONNECT's failure") << "CONNECT"
                                       << "\"x\" is not a port number: type the number of the "
                                          "serial port, such as 1 for the first one.";
}

// A download that waits does not go on under a box or dialog the user opened meanwhile:
// the terminal's late acknowledgement is counted, and the next record goes out once the
// box or dialog is closed, as it would under a modal box.
void tst_MainWindow::waitingDownloadUnderBox()
{
    QFETCH(QString, opened);
    QFETCH(QString, boxText);

    // Port 5 for both the terminal and the window.
    PtyPair terminal(*m_settings, 5);
    MessageBoxWatcher boxes;
    FileDialogDriver dialogs;
    m_window->show();
    QVERIFY(connectWindow(*m_window, 5));
    stallDownload(terminal, boxes);
    // stallDownload's own checks stop only that helper, so a failure there ends the test here.
    if (QTest::currentTestFailed())
        return;

    bool acknowledged = false;
    QByteArray writtenUnderIt;
    // Runs inside the open box or dialog, so the acknowledgement arrives while it is modal;
    // acknowledged tells runUntil below that it has run.
    const auto lateAcknowledgement = [&] {
        terminal.write("\x06");
        // Nothing is to come while it is open: a short bounded look, long enough for a
        // record to come back over the pty.
        writtenUnderIt = terminal.waitForBytes(4, 500);
        acknowledged = true;
    };
    boxes.setActionWhileOpen([&](const RecordedBox &box) {
        // The box of index 0 is the earlier timeout box, and index 1 is the one opened here.
        // Dialog rows leave boxText empty, so their late acknowledgement comes from the dialog
        // action instead.
        if (box.index == 1 && !boxText.isEmpty())
            lateAcknowledgement();
    });
    dialogs.setActionWhileOpen([&](QFileDialog &dialog) {
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
        lateAcknowledgement();
    });
    // Dialogs are answered by cancelling.
    dialogs.cancel();

    if (opened == u"About") {
        control<QAction>("mnuAbout")->trigger();
    } else if (opened == u"Open List File") {
        control<QPushButton>("cmdOpenListFile")->click();
    } else if (opened == u"Save as List") {
        control<QPushButton>("cmdSaveList")->click();
    } else {
        // Not a port number, so CONNECT fails with the box of the last row.
        control<QComboBox>("cboPort")->setEditText(QStringLiteral("x"));
        control<QPushButton>("btnConnect")->click();
    }
    QVERIFY(runUntil([&] { return acknowledged; }));
    // Nothing may go out while the box or dialog is open.
    QCOMPARE(writtenUnderIt, QByteArray());

    // Once it is closed, the counted acknowledgement lets the third record go out; acknowledging
    // that record ends the download with the failure box.
    QCOMPARE(terminal.waitForBytes(4), QByteArray("0003"));
    terminal.write("\x06");
    QStringList texts{timeoutText};
    if (!boxText.isEmpty())
        texts += boxText;
    texts += listFailureText;
    // The boxes expected in order: the timeout, then the row's own box if it has one, then the
    // list failure.
    QVERIFY(boxes.waitForBoxes(int(texts.size())));
    QCOMPARE(boxes.texts(), texts);
    // One dialog for the dialog rows, none for the box rows.
    QCOMPARE(dialogs.count(), boxText.isEmpty() ? 1 : 0);
    QCOMPARE(state().recordsLeft(), -1);
    QVERIFY(control<QPushButton>("cmdDownloadList")->isEnabled());
}

// The terminal sends a whole upload while "Download Successful!" is open: the upload's
// own box opens over it and is closed first; then the window is idle, the commands on.
void tst_MainWindow::uploadWhileDownloadSuccessfulIsOpen()
{
    PtyPair terminal(*m_settings, 5);
    MessageBoxWatcher boxes;
    m_window->show();
    QVERIFY(connectWindow(*m_window, 5));
    const QString listPath = m_settings->folder() + QStringLiteral("/list.txt");
    QFile list(listPath);
    QVERIFY(list.open(QIODevice::WriteOnly));
    QCOMPARE(list.write("0001\r\n"), 6);
    list.close();
    chooseListFile(*m_window, listPath);

    bool newestClosedFirst = false;
    // Index 0 is "Download Successful!". The whole upload is written while that box is open, and
    // the wait inside its action must see the upload's own box answered first, within 15 seconds.
    boxes.setActionWhileOpen([&](const RecordedBox &box) {
        if (box.index != 0)
            return;
        // One line of the upload, then the byte after which the test expects "Upload is
        // successful!".
        terminal.write("LIST1\r\n\x01");
        newestClosedFirst = runUntil([&] { return boxes.answered() == 1; }, 15000);
    });
    control<QPushButton>("cmdDownloadList")->click();
    QCOMPARE(terminal.waitForBytes(4), QByteArray("0001"));
    terminal.write("\x06");
    QCOMPARE(terminal.waitForBytes(1), QByteArray(1, '\0'));
    QVERIFY(boxes.waitForBoxes(2));

    QCOMPARE(boxes.texts(), (QStringList{"Download Successful!", "Upload is successful!"}));
    QVERIFY(newestClosedFirst);
    QCOMPARE(control<QLabel>("lblIndicator")->text(), QString());
    QCOMPARE(state().recordsLeft(), 0);
    QCOMPARE(control<DisplayTextBox>("txtDisplay1")->text(), QStringLiteral("LIST1"));
    // Every command is back on once both boxes have closed.
    for (const char *name : {"cmdOpenListFile", "cmdDownloadList", "cmdSaveList", "cmdClear1",
                             "btnConnect", "btnDisconnect", "cmdExit"})
        QVERIFY2(control<QPushButton>(name)->isEnabled(), name);
    QVERIFY(control<QAction>("mnuAbout")->isEnabled());
}

// Exit while a download waits: the program ends, nothing more is written, and no box
// comes, even when the terminal's late acknowledgement follows.
void tst_MainWindow::exitWhileDownloadStalled()
{
    PtyPair terminal(*m_settings, 5);
    MessageBoxWatcher boxes;
    m_window->show();
    QVERIFY(connectWindow(*m_window, 5));
    stallDownload(terminal, boxes);
    if (QTest::currentTestFailed())
        return;

    control<QPushButton>("cmdExit")->click();
    QCOMPARE(m_endings, 1);
    // A late acknowledgement after Exit must not send the third record or open a box.
    terminal.write("\x06");
    // Nothing is to come: a short bounded look, long enough for a record or a box.
    QCOMPARE(terminal.waitForBytes(1, 500), QByteArray());
    // Only the timeout box from stallDownload; no new box follows Exit.
    QCOMPARE(boxes.count(), 1);
    // Exit also closes the port.
    QVERIFY(!serialPortOf(*m_window).isOpen());
}

void tst_MainWindow::buttonsSetting()
{
    MainWindow &w = *m_window;
    // Seven push buttons and the About action, the group the view enables and disables together.
    const QStringList group{"cmdOpenListFile", "cmdDownloadList", "cmdSaveList", "cmdClear1",
                            "btnConnect",      "btnDisconnect",   "cmdExit",     "mnuAbout"};
    const QAction *about = control<QAction>("mnuAbout");
    // Collects the enabled push buttons found anywhere in the window, by object name, plus About
    // when it is enabled, sorted so that order does not matter.
    const auto enabledCommands = [&] {
        QStringList enabled;
        for (const QPushButton *button : w.findChildren<QPushButton *>())
            if (button->isEnabled())
                enabled += button->objectName();
        if (about->isEnabled())
            enabled += about->objectName();
        enabled.sort();
        return enabled;
    };

    TransferView &view = viewOf(w);
    view.setCommandsEnabled(true);
    QStringList all = group;
    all.sort();
    // With commands on, exactly the group is enabled; any other enabled push button would fail
    // this check.
    QCOMPARE(enabledCommands(), all);

    view.setCommandsEnabled(false);
    QCOMPARE(enabledCommands(), QStringList());
    // The port choice and the display stay usable.
    QVERIFY(control<QComboBox>("cboPort")->isEnabled());
    QVERIFY(control<QComboBox>("cboSettings")->isEnabled());
    QVERIFY(control<DisplayTextBox>("txtDisplay1")->isEnabled());

    view.setCommandsEnabled(true);
    QCOMPARE(enabledCommands(), all);
}

void tst_MainWindow::exitWithClosedPortEndsAtOnce()
{
    // With the port closed, Exit ends the program at once and leaves both panels at their start
    // texts.
    control<QPushButton>("cmdExit")->click();
    QCOMPARE(m_endings, 1);
    const auto *status = control<StatusBar>("sbrStatus");
    QCOMPARE(panelText(*status, QStringLiteral("Status")), QStringLiteral("Status:"));
    QCOMPARE(panelText(*status, QStringLiteral("Settings")), QStringLiteral("Settings:"));
}

void tst_MainWindow::exitAndCloseCloseAnOpenPort_data()
{
    QTest::addColumn<bool>("byExit");
    QTest::addColumn<int>("endings");
    // Exit ends the program; the close box only closes the window, so the hook is not called.
    QTest::newRow("Exit") << true << 1;
    QTest::newRow("close box") << false << 0;
}

void tst_MainWindow::exitAndCloseCloseAnOpenPort()
{
    QFETCH(bool, byExit);
    QFETCH(int, endings);

    PtyPair pty(*m_settings, 7);
    MainWindow &w = *m_window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The window's port is opened directly, without CONNECT, and the panels are then set as if
    // connected.
    QVERIFY(serialPortOf(w).setPortNumber(7));
    QVERIFY(openAndWait(serialPortOf(w)));
    QVERIFY(serialPortOf(w).isOpen());
    auto *status = control<StatusBar>("sbrStatus");
    status->setPanelText(QStringLiteral("Status"), QStringLiteral("Status: Open"));
    status->setPanelText(QStringLiteral("Settings"),
                         QStringLiteral("Setting: 19200,n,8,1  Port: 7"));
    status->setPanelText(QStringLiteral("ConnectTime"), QStringLiteral("00:01"));

    MessageBoxWatcher watcher;
    if (byExit)
        control<QPushButton>("cmdExit")->click();
    else
        QVERIFY(w.close());

    QCOMPARE(m_endings, endings);
    QVERIFY(!serialPortOf(w).isOpen());
    // Closing clears Status and Settings but leaves the connect time as it was.
    QCOMPARE(panelText(*status, QStringLiteral("Status")), QString());
    QCOMPARE(panelText(*status, QStringLiteral("Settings")), QString());
    QCOMPARE(panelText(*status, QStringLiteral("ConnectTime")), QStringLiteral("00:01"));
    // No box asks anything on the way out.
    QCOMPARE(watcher.count(), 0);
    if (!byExit)
        QVERIFY(!w.isVisible());

    // The device is free again: another program could open it now.
    SerialPort other;
    // A second SerialPort opens the same port number, which needs the window's port to have let go
    // of the device.
    QVERIFY(other.setPortNumber(7));
    QVERIFY(openAndWait(other));
    QVERIFY(other.isOpen());
}

void tst_MainWindow::hiddenCloseLeavesThePortOpen()
{
    PtyPair pty(*m_settings, 3);
    MainWindow &w = *m_window;
    // The window is never shown in this test.
    QVERIFY(serialPortOf(w).setPortNumber(3));
    QVERIFY(openAndWait(serialPortOf(w)));

    // Close on the hidden menu ends the program yet leaves the port open.
    control<QAction>("mnuClose")->trigger();

    QCOMPARE(m_endings, 1);
    QVERIFY(serialPortOf(w).isOpen());
}

void tst_MainWindow::hiddenSaveKeyAsksAndIgnores()
{
    const QString path = m_settings->folder() + QStringLiteral("/key.txt");
    auto *display = control<DisplayTextBox>("txtDisplay1");
    display->setText(QStringLiteral("kept"));
    FileDialogDriver driver;
    // The driver answers the save dialog with a path in the settings folder.
    driver.answer(path);

    control<QAction>("mnuSavekey")->trigger();

    QVERIFY(driver.waitForDialogs(1));
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.dialogs().constFirst().acceptMode, QFileDialog::AcceptSave);
    // The dialog was answered, yet nothing is written and the display keeps its text.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(display->text(), QStringLiteral("kept"));
    QCOMPARE(m_endings, 0);
}

// The disk refuses the log's lines in the middle of a download: the window says so once
// on the standard error, where a user who started it from a terminal looks, and the
// download goes on.
void tst_MainWindow::trafficLogThatCannotBeWrittenIsSaidOnce()
{
    PtyPair terminal(*m_settings, 6);
    MessageBoxWatcher boxes;
    const QString logPath = m_settings->folder() + QStringLiteral("/traffic.log");
    TrafficLog log;
    // The log is opened before the window uses it, and it writes to logPath in the settings
    // folder.
    QVERIFY(log.open(logPath));
    m_window->useTrafficLog(log);
    m_window->show();
    QVERIFY(connectWindow(*m_window, 6));
    const QString listPath = m_settings->folder() + QStringLiteral("/list.txt");
    QFile list(listPath);
    QVERIFY(list.open(QIODevice::WriteOnly));
    // Two records: 2 × 6 = 12 bytes.
    QCOMPARE(list.write("0001\r\n0002\r\n"), 12);
    list.close();
    chooseListFile(*m_window, listPath);
    // Flushed so that the size read below includes every line written so far.
    log.flush();

    // The standard error into a pipe (which no file size limit applies to), and a size
    // limit the log's next line passes.
    std::fflush(stderr);
    int errorPipe[2] = {-1, -1};
    // Non-blocking, so the read below returns at once when nothing was said; close-on-exec keeps
    // child processes from inheriting the pipe.
    QCOMPARE(::pipe2(errorPipe, O_CLOEXEC | O_NONBLOCK), 0);
    // A copy of the real standard error, restored after the download.
    const int savedError = ::dup(STDERR_FILENO);
    QVERIFY(savedError >= 0);
    QCOMPARE(::dup2(errorPipe[1], STDERR_FILENO), STDERR_FILENO);
    ::close(errorPipe[1]);
    // If SIGXFSZ is not ignored, a write past the limit ends the process; with it ignored, the
    // write fails with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previousLimit{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit limit = previousLimit;
    // The soft limit equals the log's current size, so any write that makes a file larger fails;
    // the hard limit stays as it was.
    limit.rlim_cur = rlim_t(QFileInfo(logPath).size());
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    control<QPushButton>("cmdDownloadList")->click();
    for (const QByteArray record : {"0001", "0002"}) {
        QCOMPARE(terminal.waitForBytes(4), record);
        terminal.write("\x06");
    }
    QCOMPARE(terminal.waitForBytes(1), QByteArray(1, '\0'));
    // Kept in a variable so that the limit, the signal and the standard error are restored before
    // any check can return early.
    const bool ended = boxes.waitForBoxes(1);
    log.flush();

    // Restored in the reverse order of setting up.
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    std::signal(SIGXFSZ, previousHandler);
    std::fflush(stderr);
    QCOMPARE(::dup2(savedError, STDERR_FILENO), STDERR_FILENO);
    ::close(savedError);
    QVERIFY(ended);

    QCOMPARE(boxes.texts(), QStringList{"Download Successful!"});
    QByteArray said(4096, '\0');
    // A single read of at most 4096 bytes; with nothing written it returns −1, and the buffer is
    // cut to empty.
    const ssize_t saidSize = ::read(errorPipe[0], said.data(), size_t(said.size()));
    ::close(errorPipe[0]);
    said.resize(saidSize > 0 ? saidSize : 0);
    QByteArrayList lines = said.split('\n');
    lines.removeAll(QByteArray());
    // Keeps only the lines carrying the program's prefix, so other output on the standard error
    // does not matter; exactly one line must remain.
    lines.removeIf([](const QByteArray &line) { return !line.startsWith("qvt-download-list:"); });
    QCOMPARE(lines, QByteArrayList{"qvt-download-list: The traffic log \"" + logPath.toUtf8() +
                                   "\" could not be written: File too large."});
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
