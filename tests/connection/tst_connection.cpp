#include "MessageBoxWatcher.h"
#include "PtyPair.h"
#include "TestSettings.h"

#include "app/PortNumber.h"
#include "app/SerialPortControl.h"
#include "app/StatusBar.h"
#include "app/frmQVTDownloadList.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>
#include <memory>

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
    QString panel(const QString &key) const { return window->sbrStatus->panelText(key); }
    bool listCommandsEnabled() const;

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<PtyPair> pty1;
    std::unique_ptr<PtyPair> pty2;
    std::unique_ptr<MessageBoxWatcher> boxes;
    std::unique_ptr<frmQVTDownloadList> window;
};

void tst_Connection::init()
{
    settings = std::make_unique<TestSettings>();
    pty1 = std::make_unique<PtyPair>(*settings, 1);
    pty2 = std::make_unique<PtyPair>(*settings, 2);
    settings->mapPort(9, QStringLiteral("/dev/qvt-no-such-device"));
    boxes = std::make_unique<MessageBoxWatcher>();
    window = std::make_unique<frmQVTDownloadList>();
    window->endProgram = [] {};
    window->show();
}

void tst_Connection::cleanup()
{
    window.reset();
    boxes.reset();
    pty2.reset();
    pty1.reset();
    settings.reset();
}

void tst_Connection::connectWith(const QString &port, const QString &settingsText)
{
    window->cboPort->setEditText(port);
    window->cboSettings->setEditText(settingsText);
    QTest::mouseClick(window->btnConnect, Qt::LeftButton);
}

bool tst_Connection::listCommandsEnabled() const
{
    const bool open = window->cmdOpenListFile->isEnabled();
    if (window->cmdDownloadList->isEnabled() != open || window->cmdSaveList->isEnabled() != open)
        qFatal("the three list commands are out of step");
    return open;
}

void tst_Connection::portNumberText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number"); // -1: refused

    QTest::newRow("plain") << "1" << 1;
    QTest::newRow("blanks around") << "  12 " << 12;
    QTest::newRow("leading zero") << "007" << 7;
    QTest::newRow("16-bit top") << "32767" << 32767;
    QTest::newRow("past 16 bits") << "32768" << -1;
    QTest::newRow("huge") << "99999999999999999999" << -1;
    QTest::newRow("letters") << "abc" << -1;
    QTest::newRow("sign") << "+1" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("fraction") << "1.5" << -1;
    QTest::newRow("hex") << "0x1" << -1;
    QTest::newRow("inner blank") << "1 2" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("arabic-indic digit") << QString(QChar(0x0661)) << -1;
}

void tst_Connection::portNumberText()
{
    QFETCH(QString, text);
    QFETCH(int, number);

    const auto parsed = parsePortNumber(text);
    if (number < 0) {
        QVERIFY(std::holds_alternative<QString>(parsed));
        QVERIFY(!std::get<QString>(parsed).isEmpty());
    } else {
        QVERIFY(std::holds_alternative<int>(parsed));
        QCOMPARE(std::get<int>(parsed), number);
    }
}

void tst_Connection::connectOpensThePortAndEnablesTheListCommands()
{
    QVERIFY(!listCommandsEnabled());
    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 0);
    QVERIFY(window->MSComm1->PortOpen());
    QCOMPARE(window->MSComm1->deviceName(), pty1->slavePath());
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: Open"));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 19200,n,8,1  Port: 1"));
    QCOMPARE(panel(QStringLiteral("ConnectTime")), QString());
    QVERIFY(listCommandsEnabled());
    QCOMPARE(window->txtCOMPort, QStringLiteral("1"));
    QCOMPARE(window->txtSettings, QStringLiteral("19200,N,8,1"));

    // A typed choice that is not in the lists is used as typed.
    connectWith(QStringLiteral("2"), QStringLiteral("4800,e,7,2"));
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(window->MSComm1->deviceName(), pty2->slavePath());
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 4800,e,7,2  Port: 2"));
}

void tst_Connection::failedConnect_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("missing device") << "9"
                                    << "/dev/qvt-no-such-device";
    QTest::newRow("unmapped number") << "200"
                                     << "/dev/ttyS199";
}

void tst_Connection::failedConnect()
{
    QFETCH(QString, port);
    QFETCH(QString, mentions);

    connectWith(port, QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 1);
    const RecordedBox box = boxes->boxes().constFirst();
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY2(box.text.contains(mentions), qPrintable(box.text));
    QVERIFY(!window->MSComm1->PortOpen());
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: "));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: "));
    QVERIFY(!listCommandsEnabled());
}

void tst_Connection::portHeldByAnotherProgramIsNotShared()
{
    QSerialPort other(pty1->slavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));

    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 1);
    QVERIFY2(boxes->texts().constFirst().contains(QStringLiteral("another program")),
             qPrintable(boxes->texts().constFirst()));
    QVERIFY(!window->MSComm1->PortOpen());
    QVERIFY(!listCommandsEnabled());
}

void tst_Connection::badPortTextAfterAGoodConnectReopensTheEarlierPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("letters") << "abc"
                             << "\"abc\" is not a port number";
    QTest::newRow("zero, refused by the port") << "0"
                                               << "0";
    QTest::newRow("past the highest port") << "256"
                                           << "256";
    QTest::newRow("past 16 bits") << "70000"
                                  << "70000";
}

// The earlier port number stays in force and the port opens on it again; the panel
// shows the text as typed.
void tst_Connection::badPortTextAfterAGoodConnectReopensTheEarlierPort()
{
    QFETCH(QString, port);
    QFETCH(QString, mentions);

    connectWith(QStringLiteral("2"), QStringLiteral("19200,N,8,1"));
    QVERIFY(window->MSComm1->PortOpen());

    connectWith(port, QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 1);
    QVERIFY2(boxes->texts().constFirst().contains(mentions),
             qPrintable(boxes->texts().constFirst()));
    QVERIFY(window->MSComm1->PortOpen());
    QCOMPARE(window->MSComm1->CommPort(), 2);
    QCOMPARE(window->MSComm1->deviceName(), pty2->slavePath());
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: Open"));
    QCOMPARE(panel(QStringLiteral("Settings")),
             QStringLiteral("Setting: 19200,n,8,1  Port: ") + port);
    QVERIFY(listCommandsEnabled());
}

void tst_Connection::refusedSettingsKeepTheSettingsInForce()
{
    connectWith(QStringLiteral("1"), QStringLiteral("9600,N,8,1"));
    QCOMPARE(boxes->count(), 0);

    connectWith(QStringLiteral("1"), QStringLiteral("19200,X,8,1"));

    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->boxes().constFirst().icon, QMessageBox::Warning);
    QVERIFY(window->MSComm1->PortOpen());
    QCOMPARE(window->MSComm1->Settings(), QStringLiteral("9600,n,8,1"));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 9600,n,8,1  Port: 1"));
}

void tst_Connection::severalFailuresShowOnlyTheLatest()
{
    // The port text fails first, then the settings text: one box, the settings' failure.
    connectWith(QStringLiteral("abc"), QStringLiteral("19200,X,8,1"));

    QCOMPARE(boxes->count(), 1);
    const QString text = boxes->texts().constFirst();
    QVERIFY2(!text.contains(QStringLiteral("abc")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("X")), qPrintable(text));
}

void tst_Connection::disconnectClosesAndEmptiesThePanels()
{
    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));
    QVERIFY(window->MSComm1->PortOpen());

    QTest::mouseClick(window->btnDisconnect, Qt::LeftButton);

    QCOMPARE(boxes->count(), 0);
    QVERIFY(!window->MSComm1->PortOpen());
    QCOMPARE(panel(QStringLiteral("Status")), QString());
    QCOMPARE(panel(QStringLiteral("Settings")), QString());
    QVERIFY(!listCommandsEnabled());
    for (QWidget *stays :
         {static_cast<QWidget *>(window->btnConnect), static_cast<QWidget *>(window->btnDisconnect),
          static_cast<QWidget *>(window->cmdClear1), static_cast<QWidget *>(window->cmdExit)})
        QVERIFY2(stays->isEnabled(), qPrintable(stays->objectName()));
    QVERIFY(window->mnuAbout->isEnabled());

    // The port is free again for anyone.
    QSerialPort other(pty1->slavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));
}

void tst_Connection::disconnectOnAClosedPortChangesNothing()
{
    connectWith(QStringLiteral("9"), QStringLiteral("19200,N,8,1"));
    QCOMPARE(boxes->count(), 1);

    QTest::mouseClick(window->btnDisconnect, Qt::LeftButton);

    QCOMPARE(boxes->count(), 1);
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: "));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: "));
}

void tst_Connection::connectOnAnOpenPortReopensWithTheCurrentChoices()
{
    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));
    connectWith(QStringLiteral("2"), QStringLiteral("9600,N,8,1"));

    QCOMPARE(boxes->count(), 0);
    QCOMPARE(window->MSComm1->deviceName(), pty2->slavePath());
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 9600,n,8,1  Port: 2"));

    // The first port was let go.
    QSerialPort other(pty1->slavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));
}

void tst_Connection::connectOnAnOpenPortToAMissingPortEndsClosed()
{
    connectWith(QStringLiteral("1"), QStringLiteral("19200,N,8,1"));
    QVERIFY(listCommandsEnabled());

    connectWith(QStringLiteral("9"), QStringLiteral("19200,N,8,1"));

    QCOMPARE(boxes->count(), 1);
    QVERIFY(!window->MSComm1->PortOpen());
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: "));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: "));
    QVERIFY(!listCommandsEnabled());
}

QTEST_MAIN(tst_Connection)
#include "tst_connection.moc"
