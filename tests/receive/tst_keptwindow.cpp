// Every upload the window captures is kept in the user's data folder, whatever the
// user does with the display afterwards: raw bytes written to a real pty, read by the
// window's real port and transfer.

#include "Controls.h"
#include "MessageBoxWatcher.h"
#include "PortOpening.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "serial/SerialPort.h"
#include "transfer/KeptUploads.h"
#include "transfer/ListTransfer.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

constexpr int portNumber = 3;
const QString uploaded = QStringLiteral("Upload is successful!");

// A file's mode as chmod shows it: owner, group, others (the "user" bits only echo
// the owner's for whoever runs the test).
constexpr QFile::Permissions modeBits(0x7077);

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class tst_KeptWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wholeUploadSurvivesClearAndClose();
    void unfinishedUploadKept_data();
    void unfinishedUploadKept();
    void uploadCutShortByTheDownloadsEnd_data();
    void uploadCutShortByTheDownloadsEnd();
    void oversizedUploadKeptAndTheRestLetGoBy();
    void clearEndsLettingTheRestGoBy();
    void malformedKeepIsSaidOnceARun();

private:
    // The kept files' names, oldest first.
    QStringList keptNames() const
    {
        return QDir(KeptUploads::folder())
            .entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    }
    // Writes one chunk and waits until the window has read it.
    [[nodiscard]] bool deliver(const QByteArray &chunk);

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
    int m_chunkCount = 0;
};

void tst_KeptWindow::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_pty = std::make_unique<PtyPair>(*m_settings, portNumber);
    m_window = std::make_unique<MainWindow>();
    m_chunkCount = 0;
    connect(&serialPortOf(*m_window), &SerialPort::dataReceived, this, [this] { ++m_chunkCount; });
    // Closing the window must not end the test's process.
    m_window->setEndProgram([] {});
    m_window->show();
    m_boxes = std::make_unique<MessageBoxWatcher>();
    QVERIFY(connectWindow(*m_window, portNumber));
}

void tst_KeptWindow::cleanup()
{
    if (m_boxes)
        m_boxes->releaseHeld();
    m_boxes.reset();
    m_window.reset();
    m_pty.reset();
    m_settings.reset();
}

bool tst_KeptWindow::deliver(const QByteArray &chunk)
{
    const int before = m_chunkCount;
    return m_pty->write(chunk) == chunk.size() &&
           QTest::qWaitFor([&] { return m_chunkCount > before; }, 5000);
}

// The list is captured, then cleared from the display and the window closed: the copy
// holds the bytes Save as List would have written, and only its owner reads it.
void tst_KeptWindow::wholeUploadSurvivesClearAndClose()
{
    QVERIFY(deliver("\x02"));
    QVERIFY(deliver("0001\r\n0002\r\n"));
    QVERIFY(deliver("12,34\r\n\x01"));
    QVERIFY(m_boxes->waitForBoxes(1));
    QCOMPARE(m_boxes->texts(), QStringList{uploaded});

    QTest::mouseClick(control<QPushButton>(*m_window, "cmdClear1"), Qt::LeftButton);
    QVERIFY(m_window->close());

    const QStringList names = keptNames();
    QCOMPARE(names.size(), 1);
    QVERIFY2(!names.constFirst().contains(QLatin1String("cut-off")), qPrintable(names.first()));
    const QString path = QDir(KeptUploads::folder()).filePath(names.constFirst());
    QCOMPARE(contents(path), QByteArray("0001\r\n0002\r\n12,34\r\n"));
    QCOMPARE(QFile::permissions(path) & modeBits, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(QFile::permissions(KeptUploads::folder()) & modeBits,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An upload that never reached its end is kept as far as it came, marked cut off:
// the window closed under it, or the terminal started over.
void tst_KeptWindow::unfinishedUploadKept_data()
{
    QTest::addColumn<QString>("then"); // "close" or "restart"
    QTest::newRow("window closed") << "close";
    QTest::newRow("terminal starts over") << "restart";
}

void tst_KeptWindow::unfinishedUploadKept()
{
    QFETCH(const QString, then);
    QVERIFY(deliver("\x02"));
    QVERIFY(deliver("0001\r\n0002"));
    if (then == u"restart") {
        QVERIFY(deliver("\x02"));
        QVERIFY(deliver("0003\r\n\x01"));
        QVERIFY(m_boxes->waitForBoxes(1));
    }
    QVERIFY(m_window->close());

    const QStringList names = keptNames();
    const QDir folder(KeptUploads::folder());
    QCOMPARE(names.size(), then == u"restart" ? 2 : 1);
    QVERIFY2(names.constFirst().endsWith(QLatin1String("-cut-off.txt")),
             qPrintable(names.constFirst()));
    QCOMPARE(contents(folder.filePath(names.constFirst())), QByteArray("0001\r\n0002\r\n"));
    if (then == u"restart") {
        QVERIFY2(!names.constLast().contains(QLatin1String("cut-off")),
                 qPrintable(names.constLast()));
        QCOMPARE(contents(folder.filePath(names.constLast())), QByteArray("0003\r\n"));
    }
}

// A terminal that answers the end marker begins an upload by the rules while
// "Download Successful!" is open; closing the box cuts it short. What it captured is
// kept only when it holds more than the terminal's reply codes, and never anything of
// the downloads that follow.
void tst_KeptWindow::uploadCutShortByTheDownloadsEnd_data()
{
    QTest::addColumn<QByteArray>("whileOpen"); // after the ACK of the end marker
    QTest::addColumn<QByteArray>("kept");      // empty: nothing kept
    QTest::newRow("the end marker acknowledged") << QByteArray() << QByteArray();
    QTest::newRow("and an upload begun") << QByteArray("0009\r\n")
                                         << QByteArray("\x06"
                                                       "0009\r\n\r\n");
}

void tst_KeptWindow::uploadCutShortByTheDownloadsEnd()
{
    QFETCH(QByteArray, whileOpen);
    QFETCH(QByteArray, kept);
    QFile list(m_settings->folder() + QStringLiteral("/list.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    QCOMPARE(list.write("R1\r\nR2\r\n"), 8);
    list.close();
    chooseListFile(*m_window, list.fileName());
    const auto download = [&](bool hold) {
        control<QPushButton>(*m_window, "cmdDownloadList")->click();
        for (const QByteArray record : {"R1", "R2"}) {
            QCOMPARE(m_pty->waitForBytes(2), record);
            QVERIFY(deliver("\x06"));
        }
        QCOMPARE(m_pty->waitForBytes(1), QByteArray(1, '\0'));
        if (hold)
            QVERIFY(QTest::qWaitFor([&] { return m_boxes->holding(); }));
        QVERIFY(m_boxes->settle());
    };

    m_boxes->holdNext();
    download(true);
    QVERIFY(deliver("\x06"));
    if (!whileOpen.isEmpty())
        QVERIFY(deliver(whileOpen));
    m_boxes->releaseHeld();
    // A second download, Clear and the window's close: none of them is an upload's end.
    download(false);
    QTest::mouseClick(control<QPushButton>(*m_window, "cmdClear1"), Qt::LeftButton);
    QVERIFY(m_window->close());

    QCOMPARE(m_boxes->texts(), QStringList(2, QStringLiteral("Download Successful!")));
    const QStringList names = keptNames();
    QCOMPARE(names.size(), kept.isEmpty() ? 0 : 1);
    if (!kept.isEmpty()) {
        QVERIFY2(names.constFirst().endsWith(QLatin1String("-cut-off.txt")),
                 qPrintable(names.constFirst()));
        QCOMPARE(contents(QDir(KeptUploads::folder()).filePath(names.constFirst())), kept);
    }
}

// An upload past the limit is stopped: what came so far is kept, cut off, and the rest
// of it goes by unseen until the terminal ends it.
void tst_KeptWindow::oversizedUploadKeptAndTheRestLetGoBy()
{
    transferOf(*m_window).setUploadLimit(64);
    auto *display = control<DisplayTextBox>(*m_window, "txtDisplay1");
    QVERIFY(deliver("\x02"));
    const QByteArray block(40, 'a');
    QVERIFY(deliver(block));
    QVERIFY(deliver(block));
    QVERIFY(m_boxes->waitForBoxes(1));
    QVERIFY(m_boxes->texts().constFirst().startsWith(QLatin1String("The upload was stopped")));
    QCOMPARE(display->text().toLatin1(), block + block);

    // The rest of the same upload, then its end: nothing of it is shown or kept.
    QVERIFY(deliver("rest"));
    QVERIFY(deliver("\x02more\r\n\x01"));
    QCOMPARE(display->text().toLatin1(), block + block);
    QCOMPARE(m_boxes->count(), 1);
    // The terminal's next upload is taken, and kept beside the stopped one.
    QVERIFY(deliver("\x02"));
    QVERIFY(deliver("0009\r\n\r\n\x01"));
    QVERIFY(m_boxes->waitForBoxes(2));
    QVERIFY(m_window->close());

    const QStringList names = keptNames();
    QCOMPARE(names.size(), 2);
    QVERIFY2(names.constFirst().endsWith(QLatin1String("-cut-off.txt")),
             qPrintable(names.constFirst()));
    QCOMPARE(contents(QDir(KeptUploads::folder()).filePath(names.constFirst())),
             block + block + "\r\n");
    QCOMPARE(contents(QDir(KeptUploads::folder()).filePath(names.constLast())),
             QByteArray("0009\r\n\r\n"));
}

// Clear after a stopped upload: what the terminal sends next is taken as ever, not as
// the rest of the stopped one.
void tst_KeptWindow::clearEndsLettingTheRestGoBy()
{
    transferOf(*m_window).setUploadLimit(64);
    QVERIFY(deliver("\x02"));
    QVERIFY(deliver(QByteArray(80, 'a')));
    QVERIFY(m_boxes->waitForBoxes(1));

    QTest::mouseClick(control<QPushButton>(*m_window, "cmdClear1"), Qt::LeftButton);
    QVERIFY(deliver("\x02"));
    QVERIFY(deliver("0009\r\n\r\n\x01"));

    QVERIFY(m_boxes->waitForBoxes(2));
    QCOMPARE(m_boxes->texts().constLast(), uploaded);
    QCOMPARE(control<DisplayTextBox>(*m_window, "txtDisplay1")->text(), QStringLiteral("0009\r\n"));
}

// A Keep= that is not a number is said once a run, however many uploads follow; each
// upload is still kept.
void tst_KeptWindow::malformedKeepIsSaidOnceARun()
{
    m_settings->store()->setValue(QStringLiteral("Received/Keep"), QStringLiteral("lots"));
    QSignalSpy said(&transferOf(*m_window), &ListTransfer::keepFailed);
    for (int upload = 1; upload <= 2; ++upload) {
        QVERIFY(deliver("\x02"));
        QVERIFY(deliver("0001\r\n\x01"));
        QVERIFY(m_boxes->settle());
        QTRY_COMPARE(keptNames().size(), upload);
    }
    QCOMPARE(said.count(), 1);
    QVERIFY2(said.at(0).at(0).toString().contains(QLatin1String("Keep=")),
             qPrintable(said.at(0).at(0).toString()));
}

QTEST_MAIN(tst_KeptWindow)
#include "tst_keptwindow.moc"
