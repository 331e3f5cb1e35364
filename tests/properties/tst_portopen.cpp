#include "WindowWithPorts.h"

#include "app/StatusBar.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace {

QString panel(const frmQVTDownloadList &window, const char *key)
{
    return window.sbrStatus->panelText(QString::fromLatin1(key));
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
    fixture.settings.mapPort(commPort, fixture.first.slavePath());
    frmQVTDownloadList &window = fixture.window;
    SerialPortControl &port = *window.MSComm1;
    port.setCommPort(commPort);
    port.setSettings(QStringLiteral("9600,n,8,2"));
    window.sbrStatus->setPanelText(QStringLiteral("ConnectTime"), QStringLiteral("00:01:23"));
    QVERIFY(!fixture.loadedDialog());

    window.mnuOpen_Click();

    QVERIFY(port.PortOpen());
    QVERIFY(window.mnuOpen->isChecked());
    QCOMPARE(panel(window, "Status"), QStringLiteral("Status: Open"));
    // Reading the port name loaded the dialog, hidden, which wrote its settings back;
    // the panel shows the settings then in force.
    const QPointer<frmProperties> dialog = fixture.loadedDialog();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(port.Settings(), QStringLiteral("19200,n,8,2"));
    QCOMPARE(panel(window, "Settings"), "Setting: 19200,n,8,2  Port: " + portName);
    port.setOutput(QByteArrayLiteral("x"));
    QCOMPARE(fixture.first.waitForBytes(1), QByteArrayLiteral("x"));

    window.mnuOpen_Click();

    QVERIFY(!port.PortOpen());
    QVERIFY(!window.mnuOpen->isChecked());
    QCOMPARE(panel(window, "Status"), QStringLiteral("Status: "));
    QCOMPARE(panel(window, "Settings"), QStringLiteral("Setting: "));
    QCOMPARE(panel(window, "ConnectTime"), QString());
    QCOMPARE(fixture.boxes.count(), 0);
    // The dialog stays loaded and hidden; no command changed its enabled state.
    QCOMPARE(fixture.loadedDialog(), dialog.data());
    QVERIFY(!window.cmdOpenListFile->isEnabled());
    QVERIFY(!window.cmdDownloadList->isEnabled());
    QVERIFY(!window.cmdSaveList->isEnabled());
    QVERIFY(window.btnConnect->isEnabled());
    QVERIFY(window.btnDisconnect->isEnabled());
}

void tst_PortOpen::reportsAPortThatCannotOpen()
{
    WindowWithPorts fixture;
    frmQVTDownloadList &window = fixture.window;
    window.MSComm1->setCommPort(WindowWithPorts::missingPort);
    window.mnuOpen->setChecked(true);
    window.sbrStatus->setPanelText(QStringLiteral("ConnectTime"), QStringLiteral("00:01:23"));

    window.mnuOpen_Click();

    QCOMPARE(fixture.boxes.count(), 1);
    const RecordedBox box = fixture.boxes.boxes().constFirst();
    QVERIFY(!box.text.isEmpty());
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!window.MSComm1->PortOpen());
    QVERIFY(!window.mnuOpen->isChecked());
    QCOMPARE(panel(window, "Status"), QStringLiteral("Status: "));
    QCOMPARE(panel(window, "Settings"), QStringLiteral("Setting: "));
    QCOMPARE(panel(window, "ConnectTime"), QString());
}

void tst_PortOpen::hiddenDialogIsShownAsLoaded()
{
    WindowWithPorts fixture;
    frmQVTDownloadList &window = fixture.window;
    SerialPortControl &port = *window.MSComm1;
    window.mnuOpen_Click();
    window.mnuOpen_Click();
    QVERIFY(fixture.loadedDialog());

    // Changed after the load: the hidden dialog does not read the port again.
    port.setCommPort(WindowWithPorts::secondPort);
    port.setSettings(QStringLiteral("300,e,7,1"));
    fixture.whileDialogShown([&](frmProperties &dialog) {
        QCOMPARE(dialog.cboPort->currentText(), QStringLiteral("Com3"));
        QCOMPARE(dialog.cboParity->currentText(), QStringLiteral("None"));
        QCOMPARE(port.Settings(), QStringLiteral("300,e,7,1"));
        dialog.cmdCancel->click();
    });
    QTRY_VERIFY(!fixture.loadedDialog());

    // Closed, it loads afresh next time.
    fixture.whileDialogShown([&](frmProperties &dialog) {
        QCOMPARE(dialog.cboPort->currentText(), QStringLiteral("Com4"));
        QCOMPARE(dialog.cboParity->currentText(), QStringLiteral("Even"));
        QCOMPARE(port.Settings(), QStringLiteral("19200,e,7,1"));
    });
    QCOMPARE(fixture.boxes.count(), 0);
}

QTEST_MAIN(tst_PortOpen)
#include "tst_portopen.moc"
