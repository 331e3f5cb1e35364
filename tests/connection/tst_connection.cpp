/*
 * Tests the window's connect and disconnect flow against two pseudo-terminal pairs, with the port
 * numbers mapped to devices in a throwaway settings store. init builds a fresh store, maps port 1
 * to pty1 and port 2 to pty2, maps port 9 to a path that does not exist, and then creates the
 * message box watcher and the window. connectWith types the port and settings texts, clicks
 * Connect and lets any box settle. Each case then checks the result through the same accessors:
 * whether the serial port is open, the status bar panels, the list commands and the texts of the
 * recorded boxes.
 */
#include "Controls.h"
#include "MessageBoxWatcher.h"
#include "PortOpening.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "app/MainWindow.h"
#include "serial/PortNumber.h"
#include "serial/SerialDevices.h"
#include "serial/SerialPort.h"
#include "widgets/StatusBar.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>
#include <memory>

namespace {

// What the port says of the settings text "19200,X,8,1".
const QString refusedParity =
    QStringLiteral("The parity \"X\" in the port settings \"19200,X,8,1\" is not valid: use N "
                   "(none), E (even), O (odd), M (mark) or S (space).");

} // namespace

// Each private slot is a Qt Test case run between init and cleanup, so every case starts with a
// new settings store, new pseudo-terminals and a new window.
class tst_Connection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portNumberText_data();
    void portNumberText();

    void connectOpensThePortAndEnablesTheListCommands();
    void failedConnect_data();
    void failedConnect();
    void brokenSettingsFileIsSaidNotTakenAsEmpty();
    void portHeldByAnotherProgramIsNotShared();
    void badPortTextAfterAGoodConnectReopensTheEarlierPort_data();
    void badPortTextAfterAGoodConnectReopensTheEarlierPort();
    void refusedSettingsKeepTheSettingsInForce();
    void severalFailuresShowOnlyTheLatest();
    void disconnectClosesAndEmptiesThePanels();
    void disconnectOnAClosedPortChangesNothing();
    void connectOnAnOpenPortReopensWithTheCurrentChoices();
    void connectOnAnOpenPortToAMissingPortEndsClosed();

private:
    void connectWith(const QString &port, const QString &settings);
    // Looks up one status bar panel by key, such as Status or Settings, and returns its text.
    QString panel(const QString &key) const
    {
        return panelText(*control<StatusBar>(*window, "sbrStatus"), key);
    }
    bool listCommandsEnabled() const;
    bool enabled(const char *name) const
    {
        return control<QPushButton>(*window, name)->isEnabled();
    }

    // Holds the store that the pseudo-terminal pairs and the port 9 mapping are written into, so
    // it must outlive them; cleanup destroys it last.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<PtyPair> pty1;
    std::unique_ptr<PtyPair> pty2;
    std::unique_ptr<MessageBoxWatcher> boxes;
    std::unique_ptr<MainWindow> window;
};

// Builds in dependency order: the store comes first because both pairs and the port 9 mapping
// write into it, and the window comes last so it starts with those mappings already in place. The
// window's end-program action is set to do nothing.
void tst_Connection::init()
{
    settings = std::make_unique<TestSettings>();
    pty1 = std::make_unique<PtyPair>(*settings, 1);
    pty2 = std::make_unique<PtyPair>(*settings, 2);
    // Port 9 leads to a device that does not exist, which the failure cases use to force an open
    // error.
    settings->mapPort(9, QStringLiteral("/dev/qvt-no-such-device"));
    boxes = std::make_unique<MessageBoxWatcher>();
    window = std::make_unique<MainWindow>();
    window->setEndProgram([] {});
    window->show();
}

// Tears down in the reverse order of init, so the window and any port it holds go before the
// pseudo-terminals and the store they were mapped into.
void tst_Connection::cleanup()
{
    window.reset();
    boxes.reset();
    pty2.reset();
    pty1.reset();
    settings.reset();
}

// Sets the edit text rather than picking list items, so text that is not in the lists takes the
// same path. QVERIFY here returns only from this helper; the calling test carries on after a
// recorded failure.
void tst_Connection::connectWith(const QString &port, const QString &settingsText)
{
    control<QComboBox>(*window, "cboPort")->setEditText(port);
    control<QComboBox>(*window, "cboSettings")->setEditText(settingsText);
    QTest::mouseClick(control<QPushButton>(*window, "btnConnect"), Qt::LeftButton);
    // Failed connects also pass this wait, as failedConnect shows, so passing it does not mean the
    // port is open.
    QVERIFY(waitUntilOpened(serialPortOf(*window)));
    // The panels follow a failure once its box is closed.
    QVERIFY(boxes->settle());
}

// Reads the state from cmdOpenListFile and aborts the whole run with qFatal if cmdDownloadList or
// cmdSaveList differ. For example, open enabled but save disabled ends the process instead of
// failing one case.
bool tst_Connection::listCommandsEnabled() const
{
    const bool open = enabled("cmdOpenListFile");
    if (enabled("cmdDownloadList") != open || enabled("cmdSaveList") != open)
        qFatal("the three list commands are out of step");
    return open;
}

void tst_Connection::portNumberText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number"); // -1: refused
    QTest::addColumn<QString>("refusal");

    const auto notANumber = [](const QString &text) {
        return QStringLiteral("\"%1\" is not a port number: type the number of the serial port, "
                              "such as 1 for the first one.")
            .arg(text);
    };
    const auto tooLarge = [](const QString &digits) {
        return QStringLiteral("Port number %1 is too large.").arg(digits);
    };

    QTest::newRow("plain") << "1" << 1 << QString();
    QTest::newRow("blanks around") << "  12 " << 12 << QString();
    QTest::newRow("leading zero") << "007" << 7 << QString();
    // 32767 is the largest accepted value; one more is refused as too large, not as not a number.
    QTest::newRow("16-bit top") << "32767" << 32767 << QString();
    QTest::newRow("past 16 bits") << "32768" << -1 << tooLarge("32768");
    // A number past any integer width still gets the too-large message, with its digits quoted
    // back as typed.
    QTest::newRow("huge") << "99999999999999999999" << -1 << tooLarge("99999999999999999999");
    QTest::newRow("letters") << "abc" << -1 << notANumber("abc");
    // Only digits with blanks around them pass: a sign, a dot, a hex prefix or an inner blank
    // makes the text not a number.
    QTest::newRow("sign") << "+1" << -1 << notANumber("+1");
    QTest::newRow("negative") << "-1" << -1 << notANumber("-1");
    QTest::newRow("fraction") << "1.5" << -1 << notANumber("1.5");
    QTest::newRow("hex") << "0x1" << -1 << notANumber("0x1");
    QTest::newRow("inner blank") << "1 2" << -1 << notANumber("1 2");
    QTest::newRow("empty") << "" << -1
                           << QStringLiteral("No port number was given: type the number of the "
                                             "serial port, such as 1 for the first one.");
    // U+0661 is a digit to Unicode but is refused, so only ASCII digits count.
    QTest::newRow("arabic-indic digit")
        << QString(QChar(0x0661)) << -1 << notANumber(QString(QChar(0x0661)));
}

void tst_Connection::portNumberText()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(QString, refusal);

    // Failure is tested with !parsed and success with ok(); then either the failure message or the
    // value is compared.
    const auto parsed = parsePortNumber(text);
    if (number < 0) {
        QVERIFY(!parsed);
        QCOMPARE(parsed.failure().message(), refusal);
    } else {
        QVERIFY(parsed.ok());
        QCOMPARE(*parsed, number);
    }
}

// The Settings panel lower-cases the parity while the combo keeps the typed text, so 19200,N,8,1
// shows as 19200,n,8,1. The ConnectTime panel stays empty after a connect.
void tst_Connection::connectOpensThePortAndEnablesTheListCommands()
{
    QVERIFY(!listCommandsEnabled());
    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 0);
    QVERIFY(serialPortOf(*window).isOpen());
    QCOMPARE(serialPortOf(*window).deviceName(), pty1->slavePath());
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: Open"));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 19200,n,8,1  Port: 1"));
    QCOMPARE(panel(QStringLiteral("ConnectTime")), QString());
    QVERIFY(listCommandsEnabled());
    QCOMPARE(portTextOf(*window), QStringLiteral("1"));
    QCOMPARE(settingsTextOf(*window), QStringLiteral("19200,N,8,1"));

    // A typed choice that is not in the lists is used as typed.
    connectWith(QStringLiteral("2"), QStringLiteral("4800,e,7,2"));
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(serialPortOf(*window).deviceName(), pty2->slavePath());
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 4800,e,7,2  Port: 2"));
}

// failedConnect fills %1 with SerialDevices::mapAdvice for the port and the devices present, so
// the expected text follows the machine the test runs on.
void tst_Connection::failedConnect_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message"); // %1: the devices present and how to map one

    QTest::newRow("missing device")
        << "9"
        << "Cannot open port 9 (/dev/qvt-no-such-device): the device does not exist. Check that "
           "the device is plugged in. %1";
    // Port 200 has no mapping and names /dev/ttyS199, one less than the port number, and its
    // message drops the plugged-in hint.
    QTest::newRow("unmapped number")
        << "200"
        << "Cannot open port 200 (/dev/ttyS199): the device does not exist. %1";
}

void tst_Connection::failedConnect()
{
    QFETCH(QString, port);
    QFETCH(QString, message);

    connectWith(port, QStringLiteral("19200,N,8,1"));

    // Exactly one box is expected: a warning titled QVTDownloadList with only OK. Afterwards the
    // port is closed and the panels hold only their labels.
    QCOMPARE(boxes->count(), 1);
    const RecordedBox box = boxes->boxes().constFirst();
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.text,
             message.arg(SerialDevices::mapAdvice(port.toInt(), SerialDevices::present())));
    QVERIFY(!serialPortOf(*window).isOpen());
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: "));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: "));
    QVERIFY(!listCommandsEnabled());
}

// Taken as empty, a settings file that cannot be read would turn port 1 into
// /dev/ttyS0, which may be another terminal.
void tst_Connection::brokenSettingsFileIsSaidNotTakenAsEmpty()
{
    const QString file = settings->store()->fileName();
    // The missing ] makes the file unreadable as settings even though it names pty1's device for
    // COM1.
    const QByteArray broken = "[Ports\nCOM1=" + QFile::encodeName(pty1->slavePath()) + "\n";
    {
        QFile store(file);
        QVERIFY(store.open(QIODevice::WriteOnly));
        // Closing the file at the end of the block writes out every byte before the window reads
        // it.
        QCOMPARE(store.write(broken), broken.size());
    }

    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 1);
    const RecordedBox box = boxes->boxes().constFirst();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text, QStringLiteral("The settings file \"%1\" could not be read: it is not a "
                                      "settings file the program can read.")
                           .arg(file));
    QVERIFY(!serialPortOf(*window).isOpen());
    QVERIFY(!listCommandsEnabled());
}

void tst_Connection::portHeldByAnotherProgramIsNotShared()
{
    // A second QSerialPort holds pty1's device first, so the window's open must fail with an
    // in-use message rather than share the device.
    QSerialPort other(pty1->slavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));

    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->texts().constFirst(),
             QStringLiteral("Cannot open port 1 (%1): the port is in use by another program.")
                 .arg(pty1->slavePath()));
    QVERIFY(!serialPortOf(*window).isOpen());
    QVERIFY(!listCommandsEnabled());
}

void tst_Connection::badPortTextAfterAGoodConnectReopensTheEarlierPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    QTest::newRow("letters") << "abc"
                             << "\"abc\" is not a port number: type the number of the serial "
                                "port, such as 1 for the first one.";
    // 0 and 256 parse as numbers but fall outside 1 to 255, while 70000 fails in parsing as past
    // 16 bits, so both kinds of refusal are covered.
    QTest::newRow("zero, refused by the port")
        << "0"
        << "Port number 0 is not valid: choose a port from 1 to 255.";
    QTest::newRow("past the highest port")
        << "256"
        << "Port number 256 is not valid: choose a port from 1 to 255.";
    QTest::newRow("past 16 bits") << "70000"
                                  << "Port number 70000 is too large.";
}

// The earlier port number stays in force and the port opens on it again; the panel
// shows the text as typed.
void tst_Connection::badPortTextAfterAGoodConnectReopensTheEarlierPort()
{
    QFETCH(QString, port);
    QFETCH(QString, message);

    // Port 2 is opened first so the case can show that a refused text leaves port 2 open.
    connectWith(QStringLiteral("2"), QStringLiteral("19200,N,8,1"));
    QVERIFY(serialPortOf(*window).isOpen());

    connectWith(port, QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->texts().constFirst(), message);
    QVERIFY(serialPortOf(*window).isOpen());
    // portNumber() still reads 2 even though the Settings panel now ends with the refused text,
    // for example Port: abc.
    QCOMPARE(serialPortOf(*window).portNumber(), 2);
    QCOMPARE(serialPortOf(*window).deviceName(), pty2->slavePath());
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: Open"));
    QCOMPARE(panel(QStringLiteral("Settings")),
             QStringLiteral("Setting: 19200,n,8,1  Port: ") + port);
    QVERIFY(listCommandsEnabled());
}

void tst_Connection::refusedSettingsKeepTheSettingsInForce()
{
    connectWith(QStringLiteral("1"), QStringLiteral("9600,N,8,1"));
    QCOMPARE(boxes->count(), 0);

    // Parity X is refused; the port stays open on the earlier settings.
    connectWith(QStringLiteral("1"), QStringLiteral("19200,X,8,1"));

    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->boxes().constFirst().icon, QMessageBox::Warning);
    QCOMPARE(boxes->texts().constFirst(), refusedParity);
    QVERIFY(serialPortOf(*window).isOpen());
    // settings() gives back the earlier text in its lower-cased form.
    QCOMPARE(serialPortOf(*window).settings(), QStringLiteral("9600,n,8,1"));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 9600,n,8,1  Port: 1"));
}

void tst_Connection::severalFailuresShowOnlyTheLatest()
{
    // The port text fails first, then the settings text: one box, the settings' failure.
    connectWith(QStringLiteral("abc"), QStringLiteral("19200,X,8,1"));

    // Both texts are bad, yet only one box is recorded, holding the same parity refusal as
    // refusedSettingsKeepTheSettingsInForce.
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->texts().constFirst(), refusedParity);
}

void tst_Connection::disconnectClosesAndEmptiesThePanels()
{
    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));
    QVERIFY(serialPortOf(*window).isOpen());

    QTest::mouseClick(control<QPushButton>(*window, "btnDisconnect"), Qt::LeftButton);

    QCOMPARE(boxes->count(), 0);
    QVERIFY(!serialPortOf(*window).isOpen());
    // After a disconnect the panels are wholly empty, labels included, unlike a failed connect,
    // which leaves "Status: " and "Setting: ".
    QCOMPARE(panel(QStringLiteral("Status")), QString());
    QCOMPARE(panel(QStringLiteral("Settings")), QString());
    QVERIFY(!listCommandsEnabled());
    // Connect, Disconnect, cmdClear1, cmdExit and the About menu action stay enabled while the
    // list commands turn off.
    for (const char *stays : {"btnConnect", "btnDisconnect", "cmdClear1", "cmdExit"})
        QVERIFY2(enabled(stays), stays);
    QVERIFY(control<QAction>(*window, "mnuAbout")->isEnabled());

    // The port is free again for anyone.
    QSerialPort other(pty1->slavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));
}

void tst_Connection::disconnectOnAClosedPortChangesNothing()
{
    connectWith(QStringLiteral("9"), QStringLiteral("19200,N,8,1"));
    QCOMPARE(boxes->count(), 1);

    QTest::mouseClick(control<QPushButton>(*window, "btnDisconnect"), Qt::LeftButton);

    // A Disconnect after a failed connect raises no new box and keeps the label-only panels of the
    // failure, not the empty panels of a real disconnect.
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: "));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: "));
}

void tst_Connection::connectOnAnOpenPortReopensWithTheCurrentChoices()
{
    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));
    // Connecting while port 1 is open goes straight to the new choices, with no Disconnect click
    // in between.
    connectWith(QStringLiteral("2"), QStringLiteral("9600,N,8,1"));

    QCOMPARE(boxes->count(), 0);
    QCOMPARE(serialPortOf(*window).deviceName(), pty2->slavePath());
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 9600,n,8,1  Port: 2"));

    // The first port was let go.
    QSerialPort other(pty1->slavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));
}

void tst_Connection::connectOnAnOpenPortToAMissingPortEndsClosed()
{
    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));
    QVERIFY(listCommandsEnabled());

    // Unlike a bad port text, a missing device leaves nothing open: port 1 is not reopened and the
    // list commands turn off.
    connectWith(QStringLiteral("9"), QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 1);
    QVERIFY(!serialPortOf(*window).isOpen());
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: "));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: "));
    QVERIFY(!listCommandsEnabled());
}

// QTEST_MAIN creates the application object the window needs and runs every private slot as a test
// case.
QTEST_MAIN(tst_Connection)
#include "tst_connection.moc"
