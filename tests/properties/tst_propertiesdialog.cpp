/*
 * Drives the properties dialog through the WindowWithPorts fixture. Each test sets up the window's
 * SerialPort, runs checks inside whileDialogShown while the dialog is up, and afterwards checks
 * the port, the mnuOpen action, the recorded message boxes and the saved settings. The helpers at
 * the top find the dialog's controls by object name and pick combo entries by their text. The
 * tests cover several things: the dialog's layout, what loading shows and writes back to the port,
 * and what OK applies and saves. They also cover how a refused setting or a failed reopen is
 * reported and undone, that Cancel leaves the port as loaded, and that no dialog appears while the
 * port is open.
 */
#include "PortOpening.h"
#include "WindowParts.h"
#include "WindowWithPorts.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

namespace {

// Collects the item texts in index order so a whole list can be compared with one QCOMPARE; an
// empty combo gives an empty list.
QStringList entries(const QComboBox *list)
{
    QStringList texts;
    for (int index = 0; index < list->count(); ++index)
        texts << list->itemText(index);
    return texts;
}

// Matches the entry by its text; when nothing matches, findText gives -1 and QVERIFY2 records a
// failure naming the entry, then returns from this helper without changing the selection.
void choose(QComboBox *list, const QString &entry)
{
    const int index = list->findText(entry);
    QVERIFY2(index >= 0, qPrintable(entry));
    list->setCurrentIndex(index);
}

QComboBox *dropDownList(const PropertiesDialog &dialog, const char *name)
{
    return control<QComboBox>(dialog, name);
}

// Flow buttons are named optFlow0, optFlow1 and so on; the tests use the same index for the
// dialog's flowChoice property and for the port's handshaking value.
QRadioButton *flowOption(const PropertiesDialog &dialog, int index)
{
    return control<QRadioButton>(dialog, ("optFlow" + QByteArray::number(index)).constData());
}

// Index 0 is the echo-off button and 1 the echo-on button, as okAppliesAndSaves shows by matching
// echoOn against the button it clicked.
QRadioButton *echoOption(const PropertiesDialog &dialog, int index)
{
    return control<QRadioButton>(dialog, ("optEcho" + QByteArray::number(index)).constData());
}

// What the port says when it refuses a settings text.
QString refusalOf(const QString &settings)
{
    // A fresh port gives the same message a refused text would raise, so the expected warning need
    // not be written out; an accepted text yields an empty string.
    SerialPort port;
    const Result<> set = port.setSettings(settings);
    return set ? QString() : set.failure().message();
}

bool propertiesSaved(const TestSettings &settings)
{
    // A Properties group in the test store means something was saved, so its absence shows that a
    // refused or cancelled dialog saved nothing.
    return settings.store()->childGroups().contains(QStringLiteral("Properties"));
}

} // namespace

class tst_PropertiesDialog : public QObject
{
    Q_OBJECT

private slots:
    void loadLaysOutTheDialog();
    void loadShowsThePortsSettings_data();
    void loadShowsThePortsSettings();
    void okAppliesAndSaves_data();
    void okAppliesAndSaves();
    void refusedSettingsKeepTheDialogOpen();
    void failedReopenPutsTheOldPortBack();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void propertiesWithThePortOpenDoesNothing();
};

void tst_PropertiesDialog::loadLaysOutTheDialog()
{
    WindowWithPorts fixture;
    QVERIFY(fixture.whileDialogShown([](PropertiesDialog &dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("CommPort Properties"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.size(), QSize(401, 284));
        const QRect screen = dialog.screen()->geometry();
        // Centred from the size it had at load, before the window system framed it.
        const QPoint offCentre = dialog.frameGeometry().center() - screen.center();
        // Allows up to 6 pixels of combined x and y offset from the screen centre; the x offset is
        // printed on failure.
        QVERIFY2(offCentre.manhattanLength() <= 6, qPrintable(QString::number(offCentre.x())));
        const Qt::WindowFlags flags = dialog.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        QCOMPARE(control<QTabWidget>(dialog, "tabSettings")->count(), 1);
        QCOMPARE(control<QTabWidget>(dialog, "tabSettings")->tabText(0),
                 QStringLiteral("Properties"));
        QCOMPARE(control<QTabWidget>(dialog, "tabSettings")->geometry(), QRect(6, 7, 388, 271));
        // The settings panel sits on the tab strip's client area, at its origin.
        QCOMPARE(control<QWidget>(dialog, "fraSettings")->parentWidget(),
                 control<QTabWidget>(dialog, "tabSettings")->widget(0));
        QCOMPARE(control<QWidget>(dialog, "fraSettings")->geometry(), QRect(0, 0, 363, 233));
        QCOMPARE(dropDownList(dialog, "cboPort")->geometry(), QRect(60, 10, 95, 21));
        QCOMPARE(flowOption(dialog, 3)->parentWidget(), control<QGroupBox>(dialog, "Frame5"));
        QCOMPARE(flowOption(dialog, 3)->geometry(), QRect(12, 83, 77, 17));
        QCOMPARE(control<QGroupBox>(dialog, "Frame7")->title(), QStringLiteral("&Echo"));
        QVERIFY(control<QPushButton>(dialog, "cmdOK")->isDefault());

        // The expected list runs Com1 to Com20, so a port number above 20 has no entry, which the
        // port outside the list rows rely on.
        QStringList ports;
        for (int number = 1; number <= 20; ++number)
            ports << QStringLiteral("Com%1").arg(number);
        QCOMPARE(entries(dropDownList(dialog, "cboPort")), ports);
        QCOMPARE(entries(dropDownList(dialog, "cboSpeed")),
                 QString("110 300 600 1200 2400 4800 9600 14400 19200 28800 38400 56000 57600 "
                         "115200 128000 256000")
                     .split(' '));
        QCOMPARE(entries(dropDownList(dialog, "cboDataBits")), QString("4 5 6 7 8").split(' '));
        QCOMPARE(entries(dropDownList(dialog, "cboParity")),
                 QString("Even Odd None Mark Space").split(' '));
        QCOMPARE(entries(dropDownList(dialog, "cboStopBits")), QString("1 1.5 2").split(' '));
        // Every combo box in the dialog is checked, and a failure names the editable one.
        for (const QComboBox *list : dialog.findChildren<QComboBox *>())
            QVERIFY2(!list->isEditable(), qPrintable(list->objectName()));
    }));
}

// Each row sets a port number, a settings text and a handshaking value, then gives what the
// drop-downs should show and what the port's settings read after load. The speed in writtenBack is
// 19200 in every row; for example, 9600,n,7,2 comes back as 19200,n,7,2.
void tst_PropertiesDialog::loadShowsThePortsSettings_data()
{
    QTest::addColumn<int>("commPort");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("handshaking");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<QString>("writtenBack");

    QTest::newRow("9600 none") << 3 << "9600,n,7,2" << 2 << "Com3"
                               << "None"
                               << "7"
                               << "2"
                               << "19200,n,7,2";
    QTest::newRow("last entry") << 20 << "115200,o,8,1" << 1 << "Com20"
                                << "Odd"
                                << "8"
                                << "1"
                                << "19200,o,8,1";
    QTest::newRow("mark, 5 bits") << 1 << "300,m,5,1" << 3 << "Com1"
                                  << "Mark"
                                  << "5"
                                  << "1"
                                  << "19200,m,5,1";
    // A port beyond the list leaves the list without a selection.
    QTest::newRow("port outside the list") << 25 << "2400,e,6,2" << 0 << ""
                                           << "Even"
                                           << "6"
                                           << "2"
                                           << "19200,e,6,2";
}

void tst_PropertiesDialog::loadShowsThePortsSettings()
{
    QFETCH(int, commPort);
    QFETCH(QString, settings);
    QFETCH(int, handshaking);

    WindowWithPorts fixture;
    SerialPort &port = serialPortOf(fixture.window);
    QVERIFY(port.setPortNumber(commPort));
    QVERIFY(port.setSettings(settings));
    QVERIFY(port.setHandshaking(static_cast<Handshaking>(handshaking)));

    QVERIFY(fixture.whileDialogShown([&](PropertiesDialog &dialog) {
        QTEST(dropDownList(dialog, "cboPort")->currentText(), "port");
        // The speed list shows 19200 in every row, whatever speed the row set on the port.
        QCOMPARE(dropDownList(dialog, "cboSpeed")->currentText(), QStringLiteral("19200"));
        QTEST(dropDownList(dialog, "cboParity")->currentText(), "parity");
        QTEST(dropDownList(dialog, "cboDataBits")->currentText(), "dataBits");
        QTEST(dropDownList(dialog, "cboStopBits")->currentText(), "stopBits");
        QVERIFY(flowOption(dialog, handshaking)->isChecked());
        QCOMPARE(dialog.property("flowChoice").toInt(), handshaking);
        // Echo starts off on each load, whatever the row.
        QVERIFY(echoOption(dialog, 0)->isChecked());
        QCOMPARE(dialog.property("echoOn").toBool(), false);
        // Loading alone has already rewritten the port's settings, before any OK or Cancel.
        QTEST(port.settings(), "writtenBack");
    }));
    // No message box is raised by any row, including the port that has no entry in the list.
    QCOMPARE(fixture.boxes.count(), 0);
}

// Each row gives the starting port, whether the port is opened while the dialog is up, the entries
// to choose, and what the port, mnuOpen and the saved file should hold after OK. For example, the
// new port, open row starts on 3, opens it, picks Com4, 38400, Space, 6 and 2 with flow 0 and echo
// on, and expects 38400,s,6,2 on port 4, open on the second pty, with mnuOpen checked.
void tst_PropertiesDialog::okAppliesAndSaves_data()
{
    QTest::addColumn<int>("startPort");
    QTest::addColumn<bool>("openWhileShown");
    QTest::addColumn<QString>("portEntry"); // empty: left as loaded
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<int>("flow");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("commPort");
    QTest::addColumn<QString>("device"); // "first", "second" or "" for a closed port
    QTest::addColumn<bool>("checked");

    QTest::newRow("same port, closed") << 3 << false << ""
                                       << "9600"
                                       << "Odd"
                                       << "7"
                                       << "2" << 1 << false << "9600,o,7,2" << 3 << "" << false;
    QTest::newRow("new port, closed, echo on")
        << 3 << false << "Com4"
        << "115200"
        << "Even"
        << "8"
        << "1" << 3 << true << "115200,e,8,1" << 4 << "" << false;
    QTest::newRow("same port, open") << 3 << true << ""
                                     << "57600"
                                     << "None"
                                     << "8"
                                     << "1" << 2 << false << "57600,n,8,1" << 3 << "first" << false;
    QTest::newRow("new port, open") << 3 << true << "Com4"
                                    << "38400"
                                    << "Space"
                                    << "6"
                                    << "2" << 0 << true << "38400,s,6,2" << 4 << "second" << true;
    // Port 25 has no list entry and the row picks none, so OK keeps 25 as the port number and
    // saves it.
    QTest::newRow("port outside the list stays")
        << 25 << false << ""
        << "4800"
        << "Mark"
        << "5"
        << "1" << 0 << false << "4800,m,5,1" << 25 << "" << false;
}

void tst_PropertiesDialog::okAppliesAndSaves()
{
    QFETCH(int, startPort);
    QFETCH(bool, openWhileShown);
    QFETCH(QString, portEntry);
    QFETCH(QString, speed);
    QFETCH(QString, parity);
    QFETCH(QString, dataBits);
    QFETCH(QString, stopBits);
    QFETCH(int, flow);
    QFETCH(bool, echo);
    QFETCH(QString, settings);
    QFETCH(int, commPort);
    QFETCH(QString, device);
    QFETCH(bool, checked);

    WindowWithPorts fixture;
    SerialPort &port = serialPortOf(fixture.window);
    QVERIFY(port.setPortNumber(startPort));
    const QPointer<QAction> mnuOpen = control<QAction>(fixture.window, "mnuOpen");

    // Outlives the lambda so the test can see when the dialog object is destroyed; it reads null
    // from then on.
    QPointer<PropertiesDialog> shown;
    QVERIFY(fixture.whileDialogShown([&](PropertiesDialog &dialog) {
        shown = &dialog;
        // Opened behind the dialog, so that OK finds the port open.
        if (openWhileShown)
            QVERIFY(openAndWait(port));
        if (!portEntry.isEmpty())
            choose(dropDownList(dialog, "cboPort"), portEntry);
        choose(dropDownList(dialog, "cboSpeed"), speed);
        choose(dropDownList(dialog, "cboParity"), parity);
        choose(dropDownList(dialog, "cboDataBits"), dataBits);
        choose(dropDownList(dialog, "cboStopBits"), stopBits);
        // Clicking goes through the buttons themselves, so the flowChoice and echoOn properties
        // are checked as a user's click would set them.
        flowOption(dialog, flow)->click();
        echoOption(dialog, echo ? 1 : 0)->click();
        QCOMPARE(dialog.property("flowChoice").toInt(), flow);
        QCOMPARE(dialog.property("echoOn").toBool(), echo);
        // Return fires the default button, which loadLaysOutTheDialog shows is cmdOK.
        QTest::keyClick(&dialog, Qt::Key_Return);
        // A port to reopen on its new number answers on a later turn; the dialog, closed,
        // may be gone by then.
        QVERIFY(waitUntilOpened(port));
        // A null pointer here counts as closed.
        QVERIFY(!shown || !shown->isVisible());
    }));

    QCOMPARE(fixture.boxes.count(), 0);
    // Waits until the closed dialog has been destroyed, then checks that the fixture holds no
    // loaded dialog.
    QTRY_VERIFY(shown.isNull());
    QVERIFY(!fixture.loadedDialog());

    QCOMPARE(port.settings(), settings);
    QCOMPARE(port.portNumber(), commPort);
    QCOMPARE(static_cast<int>(port.handshaking()), flow);
    QCOMPARE(port.isOpen(), !device.isEmpty());
    // mnuOpen ends checked only in the new port, open row; the same port, open row leaves it
    // unchecked although the port is open.
    QCOMPARE(mnuOpen->isChecked(), checked);
    if (!device.isEmpty()) {
        // Any device value other than first selects the second pty.
        PtyPair &pty = device == QLatin1String("first") ? fixture.first : fixture.second;
        QCOMPARE(port.deviceName(), pty.slavePath());
        // Bytes written by the port that arrive at the pty show that the port is attached to that
        // device.
        QVERIFY(port.write(QByteArrayLiteral("ok")));
        QCOMPARE(pty.waitForBytes(2), QByteArrayLiteral("ok"));
    }

    // Read back from the file, as another program would find it.
    const QString file = fixture.settings.store()->fileName();
    QSettings saved(file, QSettings::IniFormat);
    saved.beginGroup(QStringLiteral("Properties"));
    // Exactly four keys are saved; numbers are stored as decimal text and echo as the words True
    // or False.
    QCOMPARE(saved.childKeys().size(), 4);
    QCOMPARE(saved.value(QStringLiteral("Settings")).toString(), settings);
    QCOMPARE(saved.value(QStringLiteral("CommPort")).toString(), QString::number(commPort));
    QCOMPARE(saved.value(QStringLiteral("Handshaking")).toString(), QString::number(flow));
    QCOMPARE(saved.value(QStringLiteral("Echo")).toString(),
             echo ? QStringLiteral("True") : QStringLiteral("False"));
}

void tst_PropertiesDialog::refusedSettingsKeepTheDialogOpen()
{
    WindowWithPorts fixture;
    SerialPort &port = serialPortOf(fixture.window);
    const QString before = QStringLiteral("19200,n,8,1");
    // The dialog composes the preset speed 19200, Even, 4 data bits and the stop bits 1 it loaded
    // from 19200,n,8,1, so this is the text OK hands the port, and a fresh port's refusal of it is
    // the expected warning.
    const QString refusal = refusalOf(QStringLiteral("19200,E,4,1"));
    QVERIFY(!refusal.isEmpty());

    QVERIFY(fixture.whileDialogShown([&](PropertiesDialog &dialog) {
        choose(dropDownList(dialog, "cboPort"), QStringLiteral("Com4"));
        choose(dropDownList(dialog, "cboParity"), QStringLiteral("Even"));
        choose(dropDownList(dialog, "cboDataBits"), QStringLiteral("4"));
        flowOption(dialog, 2)->click();
        control<QPushButton>(dialog, "cmdOK")->click();
        // On refusal the dialog stays open and one warning box is raised; the box is waited for
        // here.
        QVERIFY(fixture.boxes.waitForBoxes(1));

        QCOMPARE(fixture.boxes.count(), 1);
        const RecordedBox box = fixture.boxes.boxes().constFirst();
        QCOMPARE(box.text, refusal);
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
        QVERIFY(dialog.isVisible());
        // The new port number was set before the settings failed, and stays.
        QCOMPARE(port.portNumber(), 4);
        QCOMPARE(port.settings(), before);
        // Handshaking is still 0, so flow choice 2 was not applied once the settings failed.
        QCOMPARE(static_cast<int>(port.handshaking()), 0);
    }));

    QCOMPARE(port.portNumber(), 4);
    // Nothing is saved for the refused settings, even though the port number was changed.
    QVERIFY(!propertiesSaved(fixture.settings));
}

void tst_PropertiesDialog::failedReopenPutsTheOldPortBack()
{
    WindowWithPorts fixture;
    SerialPort &port = serialPortOf(fixture.window);
    QAction *mnuOpen = control<QAction>(fixture.window, "mnuOpen");

    QVERIFY(fixture.whileDialogShown([&](PropertiesDialog &dialog) {
        // The port is opened while the dialog is shown, so OK finds it open and must reopen it on
        // the chosen number.
        QVERIFY(openAndWait(port));
        // Checked by hand so that the failed reopen can be seen unchecking it.
        mnuOpen->setChecked(true);
        choose(dropDownList(dialog, "cboPort"),
               QStringLiteral("Com%1").arg(WindowWithPorts::missingPort));
        control<QPushButton>(dialog, "cmdOK")->click();
        QVERIFY(waitUntilOpened(port));
        QVERIFY(fixture.boxes.waitForBoxes(1));

        QCOMPARE(fixture.boxes.count(), 1);
        const RecordedBox box = fixture.boxes.boxes().constFirst();
        QVERIFY(!box.text.isEmpty());
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY(dialog.isVisible());
        // After the failed reopen the port number is back to the fixture's first port, and the
        // port is left closed.
        QCOMPARE(port.portNumber(), WindowWithPorts::firstPort);
        QVERIFY(!port.isOpen());
        QVERIFY(!mnuOpen->isChecked());
    }));

    QVERIFY(!port.isOpen());
    QVERIFY(!propertiesSaved(fixture.settings));
}

// Runs once with the Cancel button and once with the dialog's close, and both must leave the same
// state.
void tst_PropertiesDialog::cancelChangesNothing_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Cancel") << false;
    QTest::newRow("close box") << true;
}

void tst_PropertiesDialog::cancelChangesNothing()
{
    QFETCH(bool, closeBox);

    WindowWithPorts fixture;
    SerialPort &port = serialPortOf(fixture.window);
    QVERIFY(port.setSettings(QStringLiteral("9600,e,7,1")));
    QVERIFY(port.setHandshaking(Handshaking::XOnXOff));

    QPointer<PropertiesDialog> shown;
    QVERIFY(fixture.whileDialogShown([&](PropertiesDialog &dialog) {
        shown = &dialog;
        choose(dropDownList(dialog, "cboPort"), QStringLiteral("Com4"));
        choose(dropDownList(dialog, "cboSpeed"), QStringLiteral("300"));
        flowOption(dialog, 3)->click();
        echoOption(dialog, 1)->click();
        if (closeBox)
            dialog.close();
        else
            control<QPushButton>(dialog, "cmdCancel")->click();
        QVERIFY(!dialog.isVisible());
    }));

    QTRY_VERIFY(shown.isNull());
    QCOMPARE(port.portNumber(), WindowWithPorts::firstPort);
    // What the load wrote back stays: the preset speed with the port's other fields.
    QCOMPARE(port.settings(), QStringLiteral("19200,e,7,1"));
    // 1 is the value XOnXOff set before the dialog was shown; flow option 3, clicked in the
    // dialog, was not applied.
    QCOMPARE(static_cast<int>(port.handshaking()), 1);
    QVERIFY(!port.isOpen());
    QVERIFY(!control<QAction>(fixture.window, "mnuOpen")->isChecked());
    QVERIFY(!propertiesSaved(fixture.settings));
    QCOMPARE(fixture.boxes.count(), 0);
}

void tst_PropertiesDialog::propertiesWithThePortOpenDoesNothing()
{
    WindowWithPorts fixture;
    SerialPort &port = serialPortOf(fixture.window);
    QVERIFY(openAndWait(port));
    const QString settings = port.settings();

    bool shown = false;
    // whileDialogShown returns false when no dialog comes up, and the lambda never runs.
    QVERIFY(!fixture.whileDialogShown([&](PropertiesDialog &) { shown = true; }));

    QVERIFY(!shown);
    QVERIFY(!fixture.loadedDialog());
    QVERIFY(port.isOpen());
    QCOMPARE(port.settings(), settings);
    QCOMPARE(fixture.boxes.count(), 0);
}

QTEST_MAIN(tst_PropertiesDialog)
#include "tst_propertiesdialog.moc"
