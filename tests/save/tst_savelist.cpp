#include "Controls.h"
#include "FileDialogDriver.h"
#include "MessageBoxWatcher.h"
#include "TestSettings.h"

#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "transfer/ListTransfer.h"
#include "transfer/TransferState.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class tst_SaveList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void savesTheExactTextAndOneLineEnd_data();
    void savesTheExactTextAndOneLineEnd();
    void dialogIsSetUpTheSameEveryTime();
    void cancelWritesNothingButClearsTheIndicator();
    void replacesAnExistingFileWithoutAsking();
    void aDownloadedListSavedAndReadBackEndsInAnEmptyRecord();
    void failureIsReportedAndAnExistingFileKept_data();
    void failureIsReportedAndAnExistingFileKept();

private:
    QByteArray saveDisplay(const QString &text, const QString &path);
    static QByteArray contents(const QString &path);
    DisplayTextBox *displayBox() const { return control<DisplayTextBox>(*window, "txtDisplay1"); }
    QPushButton *saveButton() const { return control<QPushButton>(*window, "cmdSaveList"); }
    QLabel *indicator() const { return control<QLabel>(*window, "lblIndicator"); }

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MessageBoxWatcher> boxes;
    std::unique_ptr<FileDialogDriver> dialogs;
    std::unique_ptr<MainWindow> window;
};

void tst_SaveList::init()
{
    settings = std::make_unique<TestSettings>();
    folder = std::make_unique<QTemporaryDir>();
    boxes = std::make_unique<MessageBoxWatcher>();
    dialogs = std::make_unique<FileDialogDriver>();
    window = std::make_unique<MainWindow>();
    window->setEndProgram([] {});
    window->show();
    // Save as List is reachable once a port is open; here only the saving matters.
    saveButton()->setEnabled(true);
}

void tst_SaveList::cleanup()
{
    window.reset();
    dialogs.reset();
    boxes.reset();
    folder.reset();
    settings.reset();
}

QByteArray tst_SaveList::contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

QByteArray tst_SaveList::saveDisplay(const QString &text, const QString &path)
{
    displayBox()->setText(text);
    dialogs->answer(path);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    return contents(path);
}

void tst_SaveList::savesTheExactTextAndOneLineEnd_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("two lines") << "12\r\n34" << QByteArray("12\r\n34\r\n");
    QTest::newRow("empty display") << "" << QByteArray("\r\n");
    QTest::newRow("records as a download wrote them") << "A\r\nB\r\n"
                                                      << QByteArray("A\r\nB\r\n\r\n");
    QTest::newRow("upload with control bytes and 8-bit characters")
        << QString::fromLatin1("\x02"
                               "1\r\n\xe9\x7f\r\n\x06\x00x",
                               11)
        << QByteArray("\x02"
                      "1\r\n\xe9\x7f\r\n\x06\x00x\r\n",
                      13);
    QTest::newRow("lone CR and LF kept as they are") << "a\rb\nc" << QByteArray("a\rb\nc\r\n");
}

void tst_SaveList::savesTheExactTextAndOneLineEnd()
{
    QFETCH(QString, display);
    QFETCH(QByteArray, file);

    QCOMPARE(saveDisplay(display, folder->filePath(QStringLiteral("list.txt"))), file);
    QCOMPARE(boxes->count(), 0);
    // Saving leaves the display as it was.
    QCOMPARE(displayBox()->text(), display);
}

void tst_SaveList::dialogIsSetUpTheSameEveryTime()
{
    saveDisplay(QStringLiteral("1"), folder->filePath(QStringLiteral("first.txt")));
    saveDisplay(QStringLiteral("2"), folder->filePath(QStringLiteral("second.txt")));

    QCOMPARE(dialogs->count(), 2);
    for (const RecordedFileDialog &dialog : dialogs->dialogs()) {
        QCOMPARE(dialog.title, QStringLiteral("Save List Text File"));
        QCOMPARE(dialog.nameFilters, QStringList({QStringLiteral("TXT Files (*.txt)"),
                                                  QStringLiteral("All Files (*.*)")}));
        QCOMPARE(dialog.proposedFile, QStringLiteral("UpLoadList.txt"));
        QCOMPARE(dialog.acceptMode, QFileDialog::AcceptSave);
        QVERIFY(dialog.options.testFlag(QFileDialog::DontConfirmOverwrite));
    }
    QCOMPARE(contents(folder->filePath(QStringLiteral("second.txt"))), QByteArray("2\r\n"));
}

void tst_SaveList::cancelWritesNothingButClearsTheIndicator()
{
    // An upload still marked as running: its mode and the caption that shows it.
    window->transfer().state().setMode(TransferMode::Uploading);
    indicator()->setText(QStringLiteral("Uploading......"));
    displayBox()->setText(QStringLiteral("kept"));
    dialogs->cancel();

    QTest::mouseClick(saveButton(), Qt::LeftButton);

    QCOMPARE(dialogs->count(), 1);
    QCOMPARE(indicator()->text(), QString());
    QCOMPARE(window->transfer().state().mode(), TransferMode::Idle);
    QCOMPARE(displayBox()->text(), QStringLiteral("kept"));
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(boxes->count(), 0);
}

void tst_SaveList::replacesAnExistingFileWithoutAsking()
{
    const QString path = folder->filePath(QStringLiteral("UpLoadList.txt"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older, longer list\r\n");
    old.close();

    QCOMPARE(saveDisplay(QStringLiteral("new"), path), QByteArray("new\r\n"));
    QCOMPARE(boxes->count(), 0);
}

void tst_SaveList::aDownloadedListSavedAndReadBackEndsInAnEmptyRecord()
{
    const QString path = folder->filePath(QStringLiteral("roundtrip.txt"));
    saveDisplay(QStringLiteral("A\r\nB\r\n"), path);

    QVERIFY(!window->transfer().readList(path));

    QCOMPARE(window->transfer().state().recordsLeft(), 10001);
    QCOMPARE(boxes->texts(),
             QStringList{QStringLiteral("Length is empty in record 3, please delete it!")});
}

void tst_SaveList::failureIsReportedAndAnExistingFileKept_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("message"); // %1 stands for the path chosen

    QTest::newRow("folder that does not exist")
        << "missing/list.txt" << false
        << QStringLiteral("The list was not saved to \"%1\": No such file or directory.");
    // Long enough that no scratch file can be made beside it to write through. Qt's
    // QSaveFile gives no reason when the scratch file's name is too long.
    QTest::newRow("existing file that cannot be replaced")
        << QString(250, u'n') << true
        << QStringLiteral("The list was not saved to \"%1\": Unknown error.");
}

void tst_SaveList::failureIsReportedAndAnExistingFileKept()
{
    QFETCH(QString, name);
    QFETCH(bool, existing);
    QFETCH(QString, message);

    const QString path = folder->filePath(name);
    const QByteArray before("the list saved last week\r\n");
    if (existing) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        file.write(before);
    }

    displayBox()->setText(QStringLiteral("the uploaded list"));
    dialogs->answer(path);
    QTest::mouseClick(saveButton(), Qt::LeftButton);

    QCOMPARE(boxes->count(), 1);
    const RecordedBox box = boxes->boxes().constFirst();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QCOMPARE(box.text, message.arg(path));
    if (existing)
        QCOMPARE(contents(path), before);
    QCOMPARE(displayBox()->text(), QStringLiteral("the uploaded list"));
}

QTEST_MAIN(tst_SaveList)
#include "tst_savelist.moc"
