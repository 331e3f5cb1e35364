/*
 * Tests how Download List reads and checks a list file, and how Open List File picks one, against
 * a pty terminal that takes records and never answers. init connects a fresh window to port 5.
 * Each read test first calls fillEarlierRead, which fills the record table with 2401 "oldN" slots
 * from a refused list and types text into the display. This lets a check tell which slots the new
 * read replaced and whether the display was emptied. downloadList then chooses the file, clicks
 * Download List and waits. The test afterwards compares message boxes, the records-left count and
 * the stored slots.
 */
#include "Controls.h"
#include "FileDialogDriver.h"
#include "MessageBoxWatcher.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "TransferStateAccess.h"
#include "app/DisplayTextBox.h"
#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "transfer/ListTransfer.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// What an earlier, longer read left in the table: a list refused for its 2401st record,
// read whole up to it.
constexpr int earlierSlots = 2401;
// Text that no test list uses, keyed by slot index from 0: earlier(0) is "old0" and the last slot
// filled is "old2400".
QString earlier(int slot)
{
    return QStringLiteral("old%1").arg(slot);
}

// The port number that PtyPair maps in the test settings and that connectWindow opens; both must
// use the same value.
constexpr int portNumber = 5;

// numberedLines(3) gives "R1\r\nR2\r\nR3\r\n", and numberedRecords(3) gives {"R1","R2","R3"},
// which is what a read of those lines is expected to store.
QByteArray numberedLines(int count)
{
    QByteArray bytes;
    for (int n = 1; n <= count; ++n)
        bytes += 'R' + QByteArray::number(n) + "\r\n";
    return bytes;
}

QStringList numberedRecords(int count)
{
    QStringList records;
    for (int n = 1; n <= count; ++n)
        records << u'R' + QString::number(n);
    return records;
}

} // namespace

class tst_ListFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsAndValidates_data();
    void readsAndValidates();
    void hugeFileIsReadOnlyToItsFirstFault();
    void unreadableFileIsRejected_data();
    void unreadableFileIsRejected();
    void openDialogChoosesAFile();
    void openDialogCutsTheNameAtEitherSeparator_data();
    void openDialogCutsTheNameAtEitherSeparator();

private:
    QString writeFile(const QString &name, const QByteArray &bytes) const;
    void fillEarlierRead();
    // Download List on the list at path, up to where it stops or waits for the terminal.
    void downloadList(const QString &path);
    void checkUnreadable(const QString &path, const QString &reason);
    TransferStateHandle state() const { return TransferStateHandle(transferOf(*m_window)); }
    DisplayTextBox *display() const { return control<DisplayTextBox>(*m_window, "txtDisplay1"); }
    QString shownFileName() const { return control<QLineEdit>(*m_window, "txtFileName1")->text(); }

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    // A terminal that takes the records and never answers.
    std::unique_ptr<PtyPair> m_terminal;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
};

// Settings come first because PtyPair is built on them. The terminal is created before the window
// that connects to it.
void tst_ListFile::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_terminal = std::make_unique<PtyPair>(*m_settings, portNumber);
    m_window = std::make_unique<MainWindow>();
    m_window->setEndProgram([] {});
    m_window->show();
    QVERIFY(connectWindow(*m_window, portNumber));
    m_boxes = std::make_unique<MessageBoxWatcher>();
}

void tst_ListFile::cleanup()
{
    // Teardown runs in the reverse order of init, so the watcher and window go before the terminal
    // and settings they use.
    m_boxes.reset();
    m_window.reset();
    m_terminal.reset();
    m_files.reset();
    m_settings.reset();
}

QString tst_ListFile::writeFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = m_files->filePath(name);
    QFile file(path);
    // Failing to open or writing short aborts the run, so no test goes on with a partial file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The state a read finds: slots from an earlier read, and text the user typed in the
// display.
void tst_ListFile::fillEarlierRead()
{
    // 2401 lines trip the 2400-record limit at the last one. The read stores slots 0 to 2400 and
    // sends nothing, which the expected message below confirms.
    QByteArray earlierList;
    for (int slot = 0; slot < earlierSlots; ++slot)
        earlierList += earlier(slot).toLatin1() + "\r\n";
    downloadList(writeFile(QStringLiteral("earlier.txt"), earlierList));
    QCOMPARE(m_boxes->texts(),
             QStringList{"Record number can not exceed 2400, please double check it!"});
    m_boxes->clear();
    display()->setText(QStringLiteral("typed by the user\r\n"));
}

void tst_ListFile::downloadList(const QString &path)
{
    chooseListFile(*m_window, path);
    // Counting boxes beforehand lets the wait tell a box this download opened from earlier ones.
    const int boxesBefore = m_boxes->count();
    bool ended = false;
    // The lambda writes to a local flag by reference. It is disconnected before returning so that
    // a later downloadEnded cannot write into a dead stack variable.
    const auto counting = connect(&transferOf(*m_window), &ListTransfer::downloadEnded, this,
                                  [&ended] { ended = true; });
    control<QPushButton>(*m_window, "cmdDownloadList")->click();
    // A list that is taken waits for the terminal's reply to its first record; any other
    // ends once its message is answered.
    QVERIFY(QTest::qWaitFor([&] {
        // A list that was taken is Downloading, has opened no new box, and has put bytes on the
        // line. readAll also drains those bytes, so the next call starts with an empty line.
        return ended || (state().mode() == TransferMode::Downloading &&
                         m_boxes->count() == boxesBefore && !m_terminal->readAll().isEmpty());
    }));
    disconnect(counting);
}

void tst_ListFile::readsAndValidates_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("recordsLeft");
    QTest::addColumn<QStringList>("stored");

    // The comma splits records just as a line break does, so "a,b\r\nc" stores three records and
    // leaves 3 to send.
    QTest::newRow("accepted") << QByteArray("a,b\r\nc\r\n") << QString() << 3
                              << QStringList{"a", "b", "c"};
    QTest::newRow("2400 records") << numberedLines(2400) << QString() << 2400
                                  << numberedRecords(2400);
    // An empty file leaves 0 records and replaces no slot.
    QTest::newRow("empty file") << QByteArray() << QString() << 0 << QStringList{};
    // A rejected list leaves 10001. It stores every record up to and including the faulty one, and
    // keeps the earlier slots after it.
    QTest::newRow("17 characters in record 2")
        << QByteArray("a\r\n12345678901234567\r\nc\r\n")
        << QStringLiteral("Length can not be bigger than 16 digits in record. 2") << 10001
        << QStringList{"a", "12345678901234567"};
    QTest::newRow("blank line as record 3")
        << QByteArray("a\r\nb\r\n\r\nc\r\n")
        << QStringLiteral("Length is empty in record 3, please delete it!") << 10001
        << QStringList{"a", "b", ""};
    QTest::newRow("NUL byte in record 2")
        << QByteArray("a\r\nb\0c\r\nd\r\n", 10)
        << QStringLiteral("NUL character in record 2, please delete it!") << 10001
        << QStringList{"a", QString::fromLatin1("b\0c", 3)};
    // The file is read as bytes. Everything before the CR byte forms record 1, six bytes that hold
    // NULs, so the NUL fault is reported for record 1.
    QTest::newRow("UTF-16 file") << QByteArray("\xff\xfe"
                                               "1\0"
                                               "2\0\r\0\n\0",
                                               10)
                                 << QStringLiteral("NUL character in record 1, please delete it!")
                                 << 10001
                                 << QStringList{QString::fromLatin1("\xff\xfe"
                                                                    "1\0"
                                                                    "2\0",
                                                                    6)};
    // Of 2402 lines, the read stops at the 2401st record and stores it. The 2402nd is never
    // stored.
    QTest::newRow("2401 records")
        << numberedLines(2402)
        << QStringLiteral("Record number can not exceed 2400, please double check it!") << 10001
        << numberedRecords(2401);
    // A file of any size is read item by item, as far as the checks go.
    const QByteArray overOneMegabyte = numberedLines(150000);
    // Guards the row's premise that the file really is over 1 MiB.
    QVERIFY(overOneMegabyte.size() > 1024 * 1024);
    QTest::newRow("2401 records in a file over 1 MB")
        << overOneMegabyte
        << QStringLiteral("Record number can not exceed 2400, please double check it!") << 10001
        << numberedRecords(2401);
    // Only the first 17 characters of the 2 MiB record are stored, because the read stops at the
    // byte that makes it too long.
    QTest::newRow("over-long record 2 in a file over 1 MB")
        << "a\r\n" + QByteArray(2 * 1024 * 1024, 'x')
        << QStringLiteral("Length can not be bigger than 16 digits in record. 2") << 10001
        << QStringList{"a", QString(17, u'x')};
}

void tst_ListFile::readsAndValidates()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(int, recordsLeft);
    QFETCH(QStringList, stored);

    fillEarlierRead();
    downloadList(writeFile(QStringLiteral("list.txt"), bytes));

    // A row without an expected message is one whose list is accepted.
    const bool accepted = message.isEmpty();
    if (accepted) {
        // Sent as it stands: an empty list is the end marker alone.
        QCOMPARE(m_boxes->texts(),
                 stored.isEmpty() ? QStringList{"Download Successful!"} : QStringList{});
    } else {
        QCOMPARE(m_boxes->texts(), QStringList{message});
        // Content faults use a plain box with the program's title, no icon and only OK.
        // checkUnreadable instead expects a warning icon.
        const RecordedBox box = m_boxes->boxes().first();
        QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QCOMPARE(state().recordsLeft(), recordsLeft);
    // The read empties the display; a list taken then shows its first record going out.
    QCOMPARE(display()->text(),
             accepted && !stored.isEmpty() ? stored.first() + QStringLiteral("\r\n") : QString());
    // Slots below stored.size() hold the new read, and the rest keep their earlier text. For
    // "accepted", slots 0 to 2 are a, b and c, while slot 3 stays "old3".
    for (int slot = 0; slot < earlierSlots; ++slot) {
        const QString expected = slot < stored.size() ? stored[slot] : earlier(slot);
        QCOMPARE(state().record(slot), expected);
    }
}

// 4 GB, nearly all of it a hole that reads as NUL bytes: the second record is over-long
// by its 17th byte, and nothing more of the file is read or held.
void tst_ListFile::hugeFileIsReadOnlyToItsFirstFault()
{
    const QString path = writeFile(QStringLiteral("huge.txt"), "0001\r\n");
    QFile file(path);
    // 4 << 30 is 4294967296 bytes. The resize pads the file after "0001\r\n" with zeros, so record
    // 2 starts at byte 6 and is all NULs.
    QVERIFY(file.resize(qint64(4) << 30));
    fillEarlierRead();

    downloadList(path);

    // The length fault is reported rather than the NUL fault, so within a record the 17-character
    // limit is hit first.
    QCOMPARE(m_boxes->texts(),
             QStringList{QStringLiteral("Length can not be bigger than 16 digits in record. 2")});
    QCOMPARE(state().recordsLeft(), 10001);
    QCOMPARE(state().record(0), QStringLiteral("0001"));
    QCOMPARE(state().record(1), QString(17, QChar(u'\0')));
    // Slot 2 keeps its earlier text, which shows that nothing past the second record was stored.
    QCOMPARE(state().record(2), earlier(2));
}

void tst_ListFile::checkUnreadable(const QString &path, const QString &reason)
{
    QCOMPARE(m_boxes->count(), 1);
    const RecordedBox box = m_boxes->boxes().first();
    QCOMPARE(box.text,
             QStringLiteral("The list file \"%1\" could not be read: %2.").arg(path, reason));
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // Anything at or below 10000 would be sent: 0 would write the end marker alone.
    QCOMPARE(state().recordsLeft(), 10001);
    QCOMPARE(display()->text(), QString());
    // An unreadable file replaces no slot.
    QCOMPARE(state().record(0), earlier(0));
}

void tst_ListFile::unreadableFileIsRejected_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << QStringLiteral("missing.txt")
                             << QStringLiteral("the file does not exist");
    QTest::newRow("folder") << QStringLiteral("folder")
                            << QStringLiteral("it is a folder, not a file");
    QTest::newRow("device") << QStringLiteral("/dev/zero")
                            << QStringLiteral("it is not a regular file");
    // A regular file whose first page cannot be read: the read itself fails.
    QTest::newRow("read error") << QStringLiteral("/proc/self/mem")
                                << QStringLiteral("Input/output error");
}

void tst_ListFile::unreadableFileIsRejected()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);

    // The "folder" row needs this folder to exist. Relative paths are placed in the temporary
    // folder, while absolute paths such as /dev/zero are used as given.
    QVERIFY(QDir(m_files->path()).mkdir(QStringLiteral("folder")));
    if (!QDir::isAbsolutePath(path))
        path = m_files->filePath(path);

    fillEarlierRead();
    downloadList(path);
    checkUnreadable(path, reason);
}

void tst_ListFile::openDialogChoosesAFile()
{
    FileDialogDriver dialogs;
    const QString first = m_files->filePath(QStringLiteral("first.txt"));
    const QString second = m_files->filePath(QStringLiteral("lists/second.txt"));
    // The answers are used in order: the first dialog accepts first.txt, the second is cancelled
    // and the third accepts second.txt.
    dialogs.answer(first);
    dialogs.cancel();
    dialogs.answer(second); // need not exist

    control<QPushButton>(*m_window, "cmdOpenListFile")->click();
    QVERIFY(dialogs.waitForDialogs(1));
    QCOMPARE(listFilePathOf(*m_window), first);
    QCOMPARE(shownFileName(), QStringLiteral("first.txt"));

    control<QPushButton>(*m_window, "cmdOpenListFile")->click();
    QVERIFY(dialogs.waitForDialogs(2));
    // A cancelled dialog keeps the previous choice and its shown name.
    QCOMPARE(listFilePathOf(*m_window), first);
    QCOMPARE(shownFileName(), QStringLiteral("first.txt"));

    control<QPushButton>(*m_window, "cmdOpenListFile")->click();
    QVERIFY(dialogs.waitForDialogs(3));
    QCOMPARE(listFilePathOf(*m_window), second);
    QCOMPARE(shownFileName(), QStringLiteral("second.txt"));

    QCOMPARE(int(fileDialogOf(*m_window).options()), 0x80004);
    QVERIFY(fileDialogOf(*m_window).cancelReported());
    QCOMPARE(dialogs.count(), 3);
    for (const RecordedFileDialog &dialog : dialogs.dialogs()) {
        QCOMPARE(dialog.title, QStringLiteral("Open List Text File"));
        QCOMPARE(dialog.nameFilters, (QStringList{"TXT Files (*.txt)", "All Files (*.*)"}));
        QCOMPARE(dialog.proposedFile, QString());
        QCOMPARE(dialog.acceptMode, QFileDialog::AcceptOpen);
        QCOMPARE(dialog.fileMode, QFileDialog::AnyFile);
    }
    QCOMPARE(m_boxes->count(), 0);
}

void tst_ListFile::openDialogCutsTheNameAtEitherSeparator_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("backslash after the last slash")
        << QStringLiteral("C:\\lists\\a.txt") << QStringLiteral("a.txt");
    QTest::newRow("slash after the last backslash")
        << QStringLiteral("odd\\name/b.txt") << QStringLiteral("b.txt");
}

// The dialog returns full paths; a name typed Windows-style keeps its backslashes.
void tst_ListFile::openDialogCutsTheNameAtEitherSeparator()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);

    FileDialogDriver dialogs;
    // The typed name is joined after a forward slash, so the path holds both kinds of separator.
    // The shown name is whatever follows the last separator of either kind.
    const QString path = m_files->path() + u'/' + typed;
    dialogs.answer(path);
    control<QPushButton>(*m_window, "cmdOpenListFile")->click();
    QVERIFY(dialogs.waitForDialogs(1));

    QCOMPARE(listFilePathOf(*m_window), path);
    QCOMPARE(shownFileName(), shown);
}

QTEST_MAIN(tst_ListFile)
#include "tst_listfile.moc"
