/*
 * Tests the port open command over a fresh WindowWithPorts fixture per test, where ports 3 and 4
 * are real ptys and port 5 names a missing device. Toggling the command opens the mapped device
 * and sets the Open menu check and status panels; toggling again closes it and clears them. A port
 * that cannot open gives one warning box and leaves everything closed. Opening loads the
 * properties dialog hidden, and showing it later displays what it loaded until cancelling unloads
 * it.
 */
#include "PortOpening.h"
#include "WindowParts.h"
#include "WindowWithPorts.h"

#include "widgets/StatusBar.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace {

// Finds the window's status bar by its object name, for reading and presetting panels.
StatusBar &statusBar(const MainWindow &window)
{
    return *control<StatusBar>(window, "sbrStatus");
}

// Reads one panel by key, such as "Status" or "Settings".
QString panel(const MainWindow &window, const char *key)
{
    return panelText(statusBar(window), QString::fromLatin1(key));
}

} // namespace

class tst_PortOpen : public QObject
{
    Q_OBJECT

private slots:
    void opensAndClosesThePort_data();
    void opensAndClosesThePort();
    void reportsAPortThatCannotOpen();
    void hiddenDialogIsShownAsLoaded();
};

void tst_PortOpen::opensAndClosesThePort_data()
{
    QTest::addColumn<int>("commPort");
    QTest::addColumn<QString>("portName");

    QTest::newRow("Com3") << 3 << "Com3";
    // The dialog's list has no entry for it: the panel ends in "  Port: " alone.
    QTest::newRow("outside the list") << 25 << "";
}

void tst_PortOpen::opensAndClosesThePort()
{
    QFETCH(int, commPort);
    QFETCH(QString, portName);

    WindowWithPorts fixture;
    // Points the row's port number at the first pty, so both rows open a real device; for port 3
    // this repeats the fixture's own mapping.
    fixture.settings.mapPort(commPort, fixture.first.slavePath());
    MainWindow &window = fixture.window;
    SerialPort &port = serialPortOf(window);
    QVERIFY(port.setPortNumber(commPort));
    QVERIFY(port.setSettings(QStringLiteral("9600,n,8,2")));
    // Preset so that closing can be seen to empty this panel.
    statusBar(window).setPanelText(QStringLiteral("ConnectTime"), QStringLiteral("00:01:23"));
    QVERIFY(!fixture.loadedDialog());
    QAction *const mnuOpen = control<QAction>(window, "mnuOpen");

    portOpenCommandOf(window).toggle();
    QVERIFY(waitUntilOpened(port));

    QVERIFY(port.isOpen());
    QVERIFY(mnuOpen->isChecked());
    QCOMPARE(panel(window, "Status"), QStringLiteral("Status: Open"));
    // Reading the port name loaded the dialog, hidden, which wrote its settings back;
    // the panel shows the settings then in force.
    const QPointer<PropertiesDialog> dialog = fixture.loadedDialog();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    // Set to 9600 before opening: the load replaced only the baud rate and kept n,8,2.
    QCOMPARE(port.settings(), QStringLiteral("19200,n,8,2"));
    QCOMPARE(panel(window, "Settings"), "Setting: 19200,n,8,2  Port: " + portName);
    // Proves the port is open on the first pty, not only marked open.
    QVERIFY(port.write(QByteArrayLiteral("x")));
    QCOMPARE(fixture.first.waitForBytes(1), QByteArrayLiteral("x"));

    portOpenCommandOf(window).toggle();

    QVERIFY(!port.isOpen());
    QVERIFY(!mnuOpen->isChecked());
    QCOMPARE(panel(window, "Status"), QStringLiteral("Status: "));
    QCOMPARE(panel(window, "Settings"), QStringLiteral("Setting: "));
    QCOMPARE(panel(window, "ConnectTime"), QString());
    QCOMPARE(fixture.boxes.count(), 0);
    // The dialog stays loaded and hidden; no command changed its enabled state.
    QCOMPARE(fixture.loadedDialog(), dialog.data());
    QVERIFY(!control<QPushButton>(window, "cmdOpenListFile")->isEnabled());
    QVERIFY(!control<QPushButton>(window, "cmdDownloadList")->isEnabled());
    QVERIFY(!control<QPushButton>(window, "cmdSaveList")->isEnabled());
    QVERIFY(control<QPushButton>(window, "btnConnect")->isEnabled());
    QVERIFY(control<QPushButton>(window, "btnDisconnect")->isEnabled());
}

void tst_PortOpen::reportsAPortThatCannotOpen()
{
    WindowWithPorts fixture;
    MainWindow &window = fixture.window;
    QVERIFY(serialPortOf(window).setPortNumber(WindowWithPorts::missingPort));
    QAction *const mnuOpen = control<QAction>(window, "mnuOpen");
    // Checked beforehand, so the failed open is seen to clear the check.
    mnuOpen->setChecked(true);
    statusBar(window).setPanelText(QStringLiteral("ConnectTime"), QStringLiteral("00:01:23"));

    portOpenCommandOf(window).toggle();
    QVERIFY(waitUntilOpened(serialPortOf(window)));
    QVERIFY(fixture.boxes.waitForBoxes(1));

    QCOMPARE(fixture.boxes.count(), 1);
    const RecordedBox box = fixture.boxes.boxes().constFirst();
    // Only the box's form is checked; its wording is not compared.
    QVERIFY(!box.text.isEmpty());
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!serialPortOf(window).isOpen());
    QVERIFY(!mnuOpen->isChecked());
    QCOMPARE(panel(window, "Status"), QStringLiteral("Status: "));
    QCOMPARE(panel(window, "Settings"), QStringLiteral("Setting: "));
    QCOMPARE(panel(window, "ConnectTime"), QString());
}

void tst_PortOpen::hiddenDialogIsShownAsLoaded()
{
    WindowWithPorts fixture;
    MainWindow &window = fixture.window;
    SerialPort &port = serialPortOf(window);
    // Opening and closing once leaves the dialog loaded and hidden, read from port 3.
    portOpenCommandOf(window).toggle();
    QVERIFY(waitUntilOpened(port));
    portOpenCommandOf(window).toggle();
    QVERIFY(fixture.loadedDialog());

    // Changed after the load: the hidden dialog does not read the port again.
    QVERIFY(port.setPortNumber(WindowWithPorts::secondPort));
    QVERIFY(port.setSettings(QStringLiteral("300,e,7,1")));
    QVERIFY(fixture.whileDialogShown([&](PropertiesDialog &dialog) {
        // The dialog still shows port 3 and no parity, and showing it left the port's new settings
        // untouched.
        QCOMPARE(control<QComboBox>(dialog, "cboPort")->currentText(), QStringLiteral("Com3"));
        QCOMPARE(control<QComboBox>(dialog, "cboParity")->currentText(), QStringLiteral("None"));
        QCOMPARE(port.settings(), QStringLiteral("300,e,7,1"));
        // Cancelling unloads the dialog, which the following wait confirms.
        control<QPushButton>(dialog, "cmdCancel")->click();
    }));
    QTRY_VERIFY(!fixture.loadedDialog());

    // Closed, it loads afresh next time.
    QVERIFY(fixture.whileDialogShown([&](PropertiesDialog &dialog) {
        QCOMPARE(control<QComboBox>(dialog, "cboPort")->currentText(), QStringLiteral("Com4"));
        QCOMPARE(control<QComboBox>(dialog, "cboParity")->currentText(), QStringLiteral("Even"));
        // The fresh load read port 4 with even parity and again wrote 19200 back as the baud rate.
        QCOMPARE(port.settings(), QStringLiteral("19200,e,7,1"));
    }));
    // Neither load was refused, so no box appeared.
    QCOMPARE(fixture.boxes.count(), 0);
}

QTEST_MAIN(tst_PortOpen)
#include "tst_portopen.moc"
