#include "Controls.h"
#include "FileDialogDriver.h"
#include "MessageBoxWatcher.h"
#include "TestSettings.h"

#include "TransferStateAccess.h"
#include "app/DisplayTextBox.h"
#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "transfer/ListTransfer.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// What an earlier, longer read left in the table.
constexpr int earlierSlots = 2410;
QString earlier(int slot)
{
    return QStringLiteral("old%1").arg(slot);
}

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
    void emptyPathOnlyAsks();
    void unreadableFileIsRejected_data();
    void unreadableFileIsRejected();
    void openDialogChoosesAFile();
    void openDialogCutsTheNameAtEitherSeparator_data();
    void openDialogCutsTheNameAtEitherSeparator();

private:
    QString writeFile(const QString &name, const QByteArray &bytes) const;
    void fillEarlierRead();
    void checkUnreadable(const QString &path, const QString &reason);
    TransferStateHandle state() const { return TransferStateHandle(m_window->transfer()); }
    DisplayTextBox *display() const { return control<DisplayTextBox>(*m_window, "txtDisplay1"); }
    QString shownFileName() const { return control<QLineEdit>(*m_window, "txtFileName1")->text(); }

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
};

void tst_ListFile::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_window = std::make_unique<MainWindow>();
    m_window->setEndProgram([] {});
    m_boxes = std::make_unique<MessageBoxWatcher>();
}

void tst_ListFile::cleanup()
{
    m_boxes.reset();
    m_window.reset();
    m_files.reset();
    m_settings.reset();
}

QString tst_ListFile::writeFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = m_files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The state a read finds: slots from an earlier read, text in the display, and
// recordsLeft as the download sets it before reading.
void tst_ListFile::fillEarlierRead()
{
    for (int slot = 0; slot < earlierSlots; ++slot)
        state().setRecord(slot, earlier(slot));
    display()->setText(QStringLiteral("typed by the user\r\n"));
    state().setRecordsLeft(0);
}

void tst_ListFile::readsAndValidates_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("recordsLeft");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("accepted") << QByteArray("a,b\r\nc\r\n") << QString() << 3
                              << QStringList{"a", "b", "c"};
    QTest::newRow("2400 records") << numberedLines(2400) << QString() << 2400
                                  << numberedRecords(2400);
    QTest::newRow("empty file") << QByteArray() << QString() << 0 << QStringList{};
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
    QTest::newRow("2401 records")
        << numberedLines(2402)
        << QStringLiteral("Record number can not exceed 2400, please double check it!") << 10001
        << numberedRecords(2401);
    // A file of any size is read item by item, as far as the checks go.
    const QByteArray overOneMegabyte = numberedLines(150000);
    QVERIFY(overOneMegabyte.size() > 1024 * 1024);
    QTest::newRow("2401 records in a file over 1 MB")
        << overOneMegabyte
        << QStringLiteral("Record number can not exceed 2400, please double check it!") << 10001
        << numberedRecords(2401);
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
    const bool accepted =
        m_window->transfer().readList(writeFile(QStringLiteral("list.txt"), bytes)).ok();

    QCOMPARE(accepted, message.isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(m_boxes->count(), 0);
    } else {
        QCOMPARE(m_boxes->texts(), QStringList{message});
        const RecordedBox box = m_boxes->boxes().first();
        QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QCOMPARE(state().recordsLeft(), recordsLeft);
    QCOMPARE(display()->text(), QString());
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
    QVERIFY(file.resize(qint64(4) << 30));
    fillEarlierRead();

    QVERIFY(!m_window->transfer().readList(path));

    QCOMPARE(m_boxes->texts(),
             QStringList{QStringLiteral("Length can not be bigger than 16 digits in record. 2")});
    QCOMPARE(state().recordsLeft(), 10001);
    QCOMPARE(state().record(0), QStringLiteral("0001"));
    QCOMPARE(state().record(1), QString(17, QChar(u'\0')));
    QCOMPARE(state().record(2), earlier(2));
}

void tst_ListFile::emptyPathOnlyAsks()
{
    fillEarlierRead();
    state().setRecordsLeft(7);
    QVERIFY(!m_window->transfer().readList(QString()));

    QCOMPARE(m_boxes->texts(), QStringList{"Please select list file to download!"});
    QCOMPARE(m_boxes->boxes().first().icon, QMessageBox::NoIcon);
    QCOMPARE(state().recordsLeft(), 7);
    QCOMPARE(display()->text(), QString());
    QCOMPARE(state().record(0), earlier(0));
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

    QVERIFY(QDir(m_files->path()).mkdir(QStringLiteral("folder")));
    if (!QDir::isAbsolutePath(path))
        path = m_files->filePath(path);

    fillEarlierRead();
    QVERIFY(!m_window->transfer().readList(path));
    checkUnreadable(path, reason);
}

void tst_ListFile::openDialogChoosesAFile()
{
    FileDialogDriver dialogs;
    const QString first = m_files->filePath(QStringLiteral("first.txt"));
    const QString second = m_files->filePath(QStringLiteral("lists/second.txt"));
    dialogs.answer(first);
    dialogs.cancel();
    dialogs.answer(second); // need not exist

    m_window->onOpenListFileClicked();
    QCOMPARE(m_window->listFilePath(), first);
    QCOMPARE(shownFileName(), QStringLiteral("first.txt"));

    m_window->onOpenListFileClicked();
    QCOMPARE(m_window->listFilePath(), first);
    QCOMPARE(shownFileName(), QStringLiteral("first.txt"));

    m_window->onOpenListFileClicked();
    QCOMPARE(m_window->listFilePath(), second);
    QCOMPARE(shownFileName(), QStringLiteral("second.txt"));

    QCOMPARE(int(m_window->fileDialog().options()), 0x80004);
    QVERIFY(m_window->fileDialog().cancelReported());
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
    const QString path = m_files->path() + u'/' + typed;
    dialogs.answer(path);
    m_window->onOpenListFileClicked();

    QCOMPARE(m_window->listFilePath(), path);
    QCOMPARE(shownFileName(), shown);
}

QTEST_MAIN(tst_ListFile)
#include "tst_listfile.moc"
