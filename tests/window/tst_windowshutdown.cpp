// The window told to end by the system (SIGTERM, SIGHUP, SIGINT) while a download waits
// for a reply: it ends as closing it does. The port closes and its lock goes, so that
// the next program can open it, and nothing more is written to it. A real signal to
// this very process; the real program under Xvfb is told the same by the gui test.
// One signal per process: after it, the application's event loops are done.

#include "Controls.h"
#include "MessageBoxWatcher.h"
#include "PortOpening.h"
#include "QvtTerminal.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "app/MainWindow.h"
#include "app/WindowShutdown.h"
#include "serial/SerialPort.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

class tst_WindowShutdown : public QObject
{
    Q_OBJECT

private slots:
    void sigtermClosesThePortAndReleasesItsLock();
};

void tst_WindowShutdown::sigtermClosesThePortAndReleasesItsLock()
{
    constexpr int portNumber = 3;
    TestSettings settings;
    QvtTerminalConfig config;
    config.quietTimeoutMs = 0;
    QvtTerminal terminal(config);
    QVERIFY(terminal.mapToPort(portNumber));
    // Record 2 is taken without a word: the download waits for ever.
    terminal.setFault(QvtTerminal::Fault::DropAck, 2);

    QTemporaryDir files;
    QVERIFY(files.isValid());
    QFile list(files.filePath(QStringLiteral("list.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    QVERIFY(list.write("0001\r\n0002\r\n0003\r\n") > 0);
    list.close();

    MessageBoxWatcher boxes;
    MainWindow window;
    int endings = 0;
    window.setEndProgram([&endings] { ++endings; });
    const WindowShutdown shutdown(window);
    window.show();
    control<QComboBox>(window, "cboPort")->setEditText(QString::number(portNumber));
    control<QPushButton>(window, "btnConnect")->click();
    QVERIFY(waitUntilOpened(serialPortOf(window)));
    QVERIFY(serialPortOf(window).isOpen());
    chooseListFile(window, list.fileName());

    // While the window holds it, nobody else gets the port.
    SerialPort other;
    QVERIFY(other.setPortNumber(portNumber));
    QVERIFY(!openAndWait(other));

    bool signalled = false;
    QTimer poll;
    poll.setInterval(10);
    poll.callOnTimeout(this, [&] {
        if (terminal.records().size() < 2 || signalled)
            return;
        signalled = true;
        QCOMPARE(::raise(SIGTERM), 0);
    });
    poll.start();
    // The signal ends the download.
    QVERIFY(downloadToItsEnd(window));
    poll.stop();

    QVERIFY(signalled);
    QVERIFY(!serialPortOf(window).isOpen());
    QVERIFY(!window.isVisible());
    // Ended quietly, as closing the window ends a waiting download, and not at once
    // the way Exit ends the program.
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(endings, 0);
    QCOMPARE(terminal.programWrites(), (QList<QByteArray>{"0001", "0002"}));
    // The lock is gone with the port.
    QVERIFY(openAndWait(other));
    QVERIFY(other.isOpen());
}

QTEST_MAIN(tst_WindowShutdown)
#include "tst_windowshutdown.moc"
