// The window on a port number mapped to a serial device server's address, as a user
// types the number in the COM Port box: CONNECT and its panels, Download List through
// ser2net to the terminal simulator, a failed CONNECT's message, and a server killed
// under a download, then reopened by the watch once it is back.

#include "Controls.h"
#include "FullListener.h"
#include "MessageBoxWatcher.h"
#include "PortOpening.h"
#include "QvtTerminal.h"
#include "Ser2Net.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "serial/NetworkLink.h"
#include "serial/PortWatcher.h"
#include "serial/SerialPort.h"
#include "widgets/StatusBar.h"

#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <memory>

namespace {

constexpr int portNumber = 3;
constexpr int waitMs = 30000;

const QString successful = QStringLiteral("Download Successful!");
const QString failure = QStringLiteral("Download list failure, please try again!");

QList<QByteArray> numberedRecords(int count)
{
    QList<QByteArray> records;
    for (int i = 1; i <= count; ++i)
        records += QByteArray::number(i).rightJustified(6, '0');
    return records;
}

} // namespace

class tst_NetworkWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectAndDownload();
    void connectFailsWithItsReason();
    void windowTakesNoInputWhileThePortOpens_data();
    void windowTakesNoInputWhileThePortOpens();
    void serverKilledDuringADownload();

private:
    void connectWith(const QString &port, const QString &settings);
    QString writeList(const QList<QByteArray> &records);
    QString panel(const QString &key) const
    {
        return panelText(*control<StatusBar>(*m_window, "sbrStatus"), key);
    }
    bool downloadEnabled() const
    {
        return control<QPushButton>(*m_window, "cmdDownloadList")->isEnabled();
    }

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QvtTerminal> m_terminal;
    std::unique_ptr<Ser2Net> m_server;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
    std::unique_ptr<MainWindow> m_window;
};

void tst_NetworkWindow::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_terminal = std::make_unique<QvtTerminal>(QvtTerminalConfig{.memoryRecords = 2400});
    m_server = std::make_unique<Ser2Net>(m_terminal->slavePath(), Ser2Net::Protocol::Rfc2217);
    QVERIFY2(m_server->start(), qPrintable(m_server->failure()));
    m_settings->mapPort(portNumber, m_server->address());
    m_boxes = std::make_unique<MessageBoxWatcher>();
    m_window = std::make_unique<MainWindow>();
    m_window->setEndProgram([] {});
    m_window->show();
}

void tst_NetworkWindow::cleanup()
{
    m_window.reset();
    m_boxes.reset();
    m_server.reset();
    m_terminal.reset();
    m_files.reset();
    m_settings.reset();
}

void tst_NetworkWindow::connectWith(const QString &port, const QString &settingsText)
{
    control<QComboBox>(*m_window, "cboPort")->setEditText(port);
    control<QComboBox>(*m_window, "cboSettings")->setEditText(settingsText);
    QTest::mouseClick(control<QPushButton>(*m_window, "btnConnect"), Qt::LeftButton);
    QVERIFY(waitUntilOpened(serialPortOf(*m_window)));
    // The panels follow a failure once its box is closed.
    QVERIFY(m_boxes->settle());
}

QString tst_NetworkWindow::writeList(const QList<QByteArray> &records)
{
    const QString path = m_files->filePath(QStringLiteral("list.txt"));
    QFile file(path);
    const QByteArray contents = records.join("\r\n") + "\r\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return path;
}

void tst_NetworkWindow::connectAndDownload()
{
    connectWith(QString::number(portNumber), QStringLiteral("9600,N,8,1"));

    QCOMPARE(m_boxes->texts(), QStringList());
    QVERIFY(serialPortOf(*m_window).isOpen());
    QCOMPARE(serialPortOf(*m_window).deviceName(), m_server->address());
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: Open"));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 9600,n,8,1  Port: 3"));
    QVERIFY(downloadEnabled());

    const QList<QByteArray> records = numberedRecords(50) + QList<QByteArray>{"\xFF"
                                                                              "ABC"};
    chooseListFile(*m_window, writeList(records));
    QVERIFY(downloadToItsEnd(*m_window));

    QCOMPARE(m_boxes->texts(), QStringList{successful});
    QCOMPARE(m_terminal->records(), records);
    QVERIFY(serialPortOf(*m_window).isOpen());
}

void tst_NetworkWindow::connectFailsWithItsReason()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    m_settings->mapPort(4, address);

    connectWith(QStringLiteral("4"), QStringLiteral("19200,N,8,1"));

    QCOMPARE(
        m_boxes->texts(),
        QStringList{QStringLiteral("Cannot open port 4 (%1): connection refused.").arg(address)});
    QVERIFY(!serialPortOf(*m_window).isOpen());
    QVERIFY(!downloadEnabled());
}

void tst_NetworkWindow::windowTakesNoInputWhileThePortOpens_data()
{
    QTest::addColumn<bool>("closeBox"); // else the opening runs to its end
    QTest::newRow("until the port answers") << false;
    QTest::newRow("closed meanwhile") << true;
}

// A server that never takes the connection: CONNECT's answer takes the whole bound. The
// window paints meanwhile, shows the busy cursor and takes no click and no key, but its
// close box still closes it.
void tst_NetworkWindow::windowTakesNoInputWhileThePortOpens()
{
    QFETCH(bool, closeBox);
    FullListener silent;
    QVERIFY(silent.port() != 0);
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(silent.port());
    m_settings->mapPort(4, address);
    auto *const display = control<DisplayTextBox>(*m_window, "txtDisplay1");
    display->setText(QStringLiteral("kept"));

    control<QComboBox>(*m_window, "cboPort")->setEditText(QStringLiteral("4"));
    QTest::mouseClick(control<QPushButton>(*m_window, "btnConnect"), Qt::LeftButton);
    QVERIFY(serialPortOf(*m_window).isOpening());
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);

    // A second CONNECT would be refused with a box, About would show one, and typing
    // would change the display: none of them happens.
    QTest::mouseClick(control<QPushButton>(*m_window, "btnConnect"), Qt::LeftButton);
    QTest::keyClick(m_window.get(), Qt::Key_A, Qt::AltModifier);
    QTest::keyClicks(display, QStringLiteral("typed"));
    QVERIFY(serialPortOf(*m_window).isOpening());
    QCOMPARE(m_boxes->count(), 0);
    QCOMPARE(display->text(), QStringLiteral("kept"));

    if (closeBox) {
        QVERIFY(m_window->windowHandle()->close());
        QVERIFY(!m_window->isVisible());
        QVERIFY(!serialPortOf(*m_window).isOpening());
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(!QFile::exists(NetworkLink::lockPath(QStringLiteral("127.0.0.1"), silent.port())));
        QCOMPARE(m_boxes->count(), 0);
        return;
    }
    QVERIFY(waitUntilOpened(serialPortOf(*m_window)));
    QVERIFY(!QGuiApplication::overrideCursor());
    // The panels follow the failure once its box is closed.
    QVERIFY(m_boxes->settle());
    QCOMPARE(m_boxes->texts(),
             QStringList{QStringLiteral("Cannot open port 4 (%1): timed out (no connection "
                                        "within %2 seconds).")
                             .arg(address)
                             .arg(NetworkLink::connectTimeoutMs / 1000)});
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: "));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: "));
    // Input is taken again.
    QTest::keyClicks(display, QStringLiteral("!"));
    QVERIFY(display->text().contains(u'!'));
}

void tst_NetworkWindow::serverKilledDuringADownload()
{
    connectWith(QString::number(portNumber), QStringLiteral("9600,N,8,1"));
    QVERIFY(serialPortOf(*m_window).isOpen());
    const QList<QByteArray> records = numberedRecords(2400);
    chooseListFile(*m_window, writeList(records));
    connect(m_terminal.get(), &QvtTerminal::recordStored, this, [this](int number) {
        if (number == 100)
            m_server->kill();
    });

    QVERIFY(downloadToItsEnd(*m_window));

    QCOMPARE(m_boxes->texts(),
             (QStringList{QStringLiteral("The connection to port 3 (%1) was lost: the server "
                                         "closed the connection. The port has been closed.")
                              .arg(m_server->address()),
                          failure}));
    QVERIFY(!serialPortOf(*m_window).isOpen());
    QCOMPARE(panel(QStringLiteral("Status")), QString());
    QCOMPARE(panel(QStringLiteral("Settings")), QString());
    QVERIFY(portWatcherOf(*m_window).isWatching());
    QCOMPARE(portWatcherOf(*m_window).device(), m_server->address());

    // Once the server is back, the port opens again by itself with its settings.
    QVERIFY2(m_server->restart(), qPrintable(m_server->failure()));
    QTRY_VERIFY_WITH_TIMEOUT(serialPortOf(*m_window).isOpen(), waitMs);
    QCOMPARE(panel(QStringLiteral("Status")), QStringLiteral("Status: Open"));
    QCOMPARE(panel(QStringLiteral("Settings")), QStringLiteral("Setting: 9600,n,8,1  Port: 3"));
    QVERIFY(downloadEnabled());
    QCOMPARE(m_boxes->count(), 2);

    // A list goes to its end through the connection the watch made. The terminal still
    // holds the records of the list cut off; the end marker closes them with these.
    const QList<QByteArray> again{"A1", "B2", "C3"};
    chooseListFile(*m_window, writeList(again));
    QVERIFY(downloadToItsEnd(*m_window));
    QCOMPARE(m_boxes->texts().mid(2), QStringList{successful});
    // The end marker is the last write, and no reply follows it: it reaches the terminal
    // after the window's message.
    QTRY_VERIFY_WITH_TIMEOUT(!m_terminal->isListOpen(), waitMs);
    QCOMPARE(m_terminal->records().mid(m_terminal->records().size() - again.size()), again);
    QVERIFY(serialPortOf(*m_window).isOpen());
}

QTEST_MAIN(tst_NetworkWindow)
#include "tst_networkwindow.moc"
