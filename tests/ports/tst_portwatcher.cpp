// A port whose device vanished is reopened by the window once the same device is back:
// panels and commands as after CONNECT; never after the user's DISCONNECT or CONNECT,
// and never while another program holds the device.

#include "Controls.h"
#include "MessageBoxWatcher.h"
#include "PortOpening.h"
#include "PtyPair.h"
#include "SpiedFailure.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "app/MainWindow.h"
#include "serial/PortWatcher.h"
#include "serial/SerialPort.h"
#include "widgets/StatusBar.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>
#include <termios.h>

namespace {

constexpr int portNumber = 4;
constexpr int otherPort = 2;
// Reopening waits for the watch's next look, once a second.
constexpr int reopenTimeoutMs = 10000;

// The line's own flow control flags, as the device holds them for whoever opens it.
struct FlowFlags
{
    bool rtsCts = false;
    bool xonXoff = false;
    bool operator==(const FlowFlags &) const = default;
};

// Read through the master, which gives the slave's settings: the program holds the
// slave, perhaps exclusively.
FlowFlags flowFlagsOf(PtyPair &pty)
{
    termios settings{};
    if (::tcgetattr(pty.terminal().masterFd(), &settings) != 0)
        qFatal("cannot read the line settings of %s", qPrintable(pty.slavePath()));
    return {(settings.c_cflag & CRTSCTS) != 0,
            (settings.c_iflag & IXON) != 0 && (settings.c_iflag & IXOFF) != 0};
}

} // namespace

namespace QTest {
template <> char *toString(const FlowFlags &flags)
{
    return qstrdup(QByteArray("RTS/CTS ") + (flags.rtsCts ? "on" : "off") + ", XON/XOFF " +
                   (flags.xonXoff ? "on" : "off"));
}
} // namespace QTest

class tst_PortWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reopensWhenTheDeviceComesBack_data();
    void reopensWhenTheDeviceComesBack();
    void userChoiceAfterAPullStopsTheWatch_data();
    void userChoiceAfterAPullStopsTheWatch();
    void portMappedElsewhereIsNotReopened();
    void deviceHeldByAnotherProgramIsNotTaken();

private:
    // CONNECT on the linked port, then the cable pulled: the loss is told and the
    // window reads as after DISCONNECT.
    void connectAndPull();
    // Points the mapped link at a new pty; replace swaps it in one step, so that the
    // path never goes missing.
    bool pointLinkAt(const QString &target, bool replace = false);
    QString panel(const QString &key) const
    {
        return panelText(*control<StatusBar>(*m_window, "sbrStatus"), key);
    }
    bool listCommandsEnabled() const;

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_links;
    QString m_link;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<PtyPair> m_comeback;
    std::unique_ptr<PtyPair> m_other;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
    std::unique_ptr<MainWindow> m_window;
};

void tst_PortWatcher::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_links = std::make_unique<QTemporaryDir>();
    QVERIFY(m_links->isValid());
    m_link = m_links->filePath(QStringLiteral("usb-adapter"));
    m_pty = std::make_unique<PtyPair>();
    m_comeback = std::make_unique<PtyPair>();
    m_other = std::make_unique<PtyPair>(*m_settings, otherPort);
    QVERIFY(pointLinkAt(m_pty->slavePath()));
    m_settings->mapPort(portNumber, m_link);
    m_boxes = std::make_unique<MessageBoxWatcher>();
    m_window = std::make_unique<MainWindow>();
    m_window->setEndProgram([] {});
    m_window->show();
}

void tst_PortWatcher::cleanup()
{
    m_window.reset();
    m_boxes.reset();
    m_other.reset();
    m_comeback.reset();
    m_pty.reset();
    m_links.reset();
    m_settings.reset();
}

bool tst_PortWatcher::pointLinkAt(const QString &target, bool replace)
{
    if (!replace) {
        QFile::remove(m_link);
        return QFile::link(target, m_link);
    }
    const QString fresh = m_link + QStringLiteral(".new");
    return QFile::link(target, fresh) && std::rename(QFile::encodeName(fresh).constData(),
                                                     QFile::encodeName(m_link).constData()) == 0;
}

bool tst_PortWatcher::listCommandsEnabled() const
{
    const auto enabled = [this](const char *name) {
        return control<QPushButton>(*m_window, name)->isEnabled();
    };
    const bool open = enabled("cmdOpenListFile");
    if (enabled("cmdDownloadList") != open || enabled("cmdSaveList") != open)
        qFatal("the three list commands are out of step");
    return open;
}

void tst_PortWatcher::connectAndPull()
{
    control<QComboBox>(*m_window, "cboPort")->setEditText(QString::number(portNumber));
    control<QComboBox>(*m_window, "cboSettings")->setEditText(QStringLiteral("9600,N,8,1"));
    QTest::mouseClick(control<QPushButton>(*m_window, "btnConnect"), Qt::LeftButton);
    QVERIFY(waitUntilOpened(serialPortOf(*m_window)));
    QVERIFY(serialPortOf(*m_window).isOpen());
    QVERIFY(listCommandsEnabled());

    m_pty->closeMaster();

    QVERIFY(m_boxes->waitForBoxes(1));
    QCOMPARE(m_boxes->texts(),
             QStringList{QStringLiteral("The connection to port 4 (%1) was lost: the device was "
                                        "removed or stopped answering. The port has been closed.")
                             .arg(m_link)});
    QVERIFY(!serialPortOf(*m_window).isOpen());
    QCOMPARE(panel(QStringLiteral("Status")), QString());
    QCOMPARE(panel(QStringLiteral("Settings")), QString());
    QVERIFY(!listCommandsEnabled());
    QVERIFY(portWatcherOf(*m_window).isWatching());
    QCOMPARE(portWatcherOf(*m_window).device(), m_link);
}

void tst_PortWatcher::reopensWhenTheDeviceComesBack_data()
{
    QTest::addColumn<bool>("linkRemoved");
    QTest::newRow("mapped link removed and made again") << true;
    QTest::newRow("new pty behind the same link") << false;
}

void tst_PortWatcher::reopensWhenTheDeviceComesBack()
{
    QFETCH(bool, linkRemoved);

    // Flow control is the port's too, not only its settings: it comes back with it.
    QVERIFY(serialPortOf(*m_window).setHandshaking(Handshaking::RtsCtsXOnXOff));
    connectAndPull();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(flowFlagsOf(*m_comeback), FlowFlags{});
    QVERIFY(pointLinkAt(m_comeback->slavePath(), !linkRemoved));

    QTRY_VERIFY_WITH_TIMEOUT(serialPortOf(*m_window).isOpen(), reopenTimeoutMs);
    QCOMPARE(serialPortOf(*m_window).deviceName(), m_link);
    QCOMPARE(serialPortOf(*m_window).settings(), QStringLiteral("9600,n,8,1"));
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: Open"));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 9600,n,8,1  Port: 4"));
    QVERIFY(listCommandsEnabled());
    QVERIFY(!portWatcherOf(*m_window).isWatching());
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(serialPortOf(*m_window).handshaking(), Handshaking::RtsCtsXOnXOff);
    QCOMPARE(flowFlagsOf(*m_comeback), (FlowFlags{true, true}));

    // The port is open on the pty that came back.
    QVERIFY(serialPortOf(*m_window).write(QByteArrayLiteral("0001")));
    QCOMPARE(m_comeback->waitForBytes(4), QByteArrayLiteral("0001"));
}

void tst_PortWatcher::userChoiceAfterAPullStopsTheWatch_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<bool>("openAfter"); // on the other port
    QTest::newRow("DISCONNECT") << "btnDisconnect"
                                << "4" << false;
    QTest::newRow("CONNECT to another port") << "btnConnect"
                                             << "2" << true;
}

void tst_PortWatcher::userChoiceAfterAPullStopsTheWatch()
{
    QFETCH(QString, button);
    QFETCH(QString, portText);
    QFETCH(bool, openAfter);

    connectAndPull();
    if (QTest::currentTestFailed())
        return;
    control<QComboBox>(*m_window, "cboPort")->setEditText(portText);
    QTest::mouseClick(control<QPushButton>(*m_window, qPrintable(button)), Qt::LeftButton);
    QVERIFY(waitUntilOpened(serialPortOf(*m_window)));
    // Stopped, and no longer waiting for any device: nothing left to look at.
    QVERIFY(!portWatcherOf(*m_window).isWatching());
    QCOMPARE(portWatcherOf(*m_window).device(), QString());
    QVERIFY(pointLinkAt(m_comeback->slavePath()));

    QCOMPARE(serialPortOf(*m_window).isOpen(), openAfter);
    QCOMPARE(serialPortOf(*m_window).portNumber(), portText.toInt());
    // The device that came back is free for anyone.
    QSerialPort someoneElse(m_comeback->slavePath());
    QVERIFY(someoneElse.open(QIODevice::ReadWrite));
}

// While the watch waits, the user maps the port number to another device: the device
// that was lost is no longer this port's, and its return opens nothing.
void tst_PortWatcher::portMappedElsewhereIsNotReopened()
{
    connectAndPull();
    if (QTest::currentTestFailed())
        return;
    m_settings->mapPort(portNumber, m_other->slavePath());
    QVERIFY(pointLinkAt(m_comeback->slavePath()));

    // A look while still watching, with the lost device there again.
    QVERIFY(portWatcherOf(*m_window).isWatching());
    portWatcherOf(*m_window).check();

    QVERIFY(!serialPortOf(*m_window).isOpen());
    QVERIFY(!listCommandsEnabled());
    QCOMPARE(m_boxes->count(), 1);
    // Neither the device that came back nor the one mapped now was taken.
    for (const QString &device : {m_comeback->slavePath(), m_other->slavePath()}) {
        QSerialPort someoneElse(device);
        QVERIFY2(someoneElse.open(QIODevice::ReadWrite), qPrintable(device));
    }
}

void tst_PortWatcher::deviceHeldByAnotherProgramIsNotTaken()
{
    connectAndPull();
    if (QTest::currentTestFailed())
        return;
    auto holder = std::make_unique<QSerialPort>(m_comeback->slavePath());
    QVERIFY(holder->open(QIODevice::ReadWrite));
    QSignalSpy failures(&portWatcherOf(*m_window), &PortWatcher::reopenFailed);
    QVERIFY(pointLinkAt(m_comeback->slavePath()));

    QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), reopenTimeoutMs);
    QCOMPARE(spiedFailure(failures.constFirst().constFirst()).message(),
             QStringLiteral("Cannot open port 4 (%1): the port is in use by another program.")
                 .arg(m_link));
    QVERIFY(!serialPortOf(*m_window).isOpen());
    QVERIFY(!listCommandsEnabled());
    QCOMPARE(m_boxes->count(), 1); // quietly
    QVERIFY(portWatcherOf(*m_window).isWatching());

    // Once the other program lets go, the next look takes it.
    holder.reset();
    QTRY_VERIFY_WITH_TIMEOUT(serialPortOf(*m_window).isOpen(), reopenTimeoutMs);
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: Open"));
    QVERIFY(listCommandsEnabled());
}

QTEST_MAIN(tst_PortWatcher)
#include "tst_portwatcher.moc"
