/*
 * Drives Save as List through the main window as a user would: a test sets the display text, has
 * the dialog driver answer the file dialog with a path (or cancel it), clicks the save button,
 * then compares the file's bytes and the boxes the watcher recorded. init builds the settings,
 * scratch folder, box watcher, dialog driver, a pseudo terminal on the port and the window, then
 * connects the window so the button can be used. Failures cover a missing folder, an over-long
 * name, a pipe or socket at the path, a file size limit, and a refused sync in a save_list process
 * under strace.
 */
#include "BuiltProgram.h"
#include "Controls.h"
#include "FileDialogDriver.h"
#include "MessageBoxWatcher.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "WindowParts.h"

#include "TransferStateAccess.h"
#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "transfer/ListTransfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Passed both to the terminal pair and to connectWindow in init.
constexpr int portNumber = 4;
}

class tst_SaveList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void savesTheExactTextAndOneLineEnd_data();
    void savesTheExactTextAndOneLineEnd();
    void savesWhatTheUserTyped();
    void dialogIsSetUpTheSameEveryTime();
    void cancelWritesNothingButClearsTheIndicator();
    void replacesAnExistingFileWithoutAsking();
    void aDownloadedListSavedAndReadBackEndsInAnEmptyRecord();
    void failureIsReportedAndAnExistingFileKept_data();
    void failureIsReportedAndAnExistingFileKept();
    void whatIsNotARegularFileIsNeverReplaced_data();
    void whatIsNotARegularFileIsNeverReplaced();
    void aFullDiskKeepsTheOldList();
    void aRefusedSyncKeepsTheOldList();
    void aLinkIsWrittenThrough();

private:
    QByteArray saveDisplay(const QString &text, const QString &path);
    bool clickSave();
    QString writeOldList(const QString &name, const QByteArray &bytes) const;
    void expectSaveFailure(const QString &path, const QString &reason);
    static QByteArray contents(const QString &path);
    // These look their control up by object name on each call, so they always find the current
    // window's control.
    DisplayTextBox *displayBox() const { return control<DisplayTextBox>(*window, "txtDisplay1"); }
    QPushButton *saveButton() const { return control<QPushButton>(*window, "cmdSaveList"); }
    QLabel *indicator() const { return control<QLabel>(*window, "lblIndicator"); }

    // Made first and reset last, since the terminal pair is given it by reference.
    std::unique_ptr<TestSettings> settings;
    // A terminal that takes what is sent and answers what a test writes.
    std::unique_ptr<PtyPair> terminal;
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
    // Made before the window so that connectWindow in init has a terminal on this port.
    terminal = std::make_unique<PtyPair>(*settings, portNumber);
    window = std::make_unique<MainWindow>();
    // Given a callback that does nothing, so whatever the window calls it for cannot end the test.
    window->setEndProgram([] {});
    window->show();
    // Save as List is reachable once a port is open.
    QVERIFY(connectWindow(*window, portNumber));
}

void tst_SaveList::cleanup()
{
    // Reset in about the reverse of init's order: the window goes before the terminal it is
    // connected to, and the settings go last.
    window.reset();
    terminal.reset();
    dialogs.reset();
    boxes.reset();
    folder.reset();
    settings.reset();
}

// A path that cannot be opened gives the marker "<missing>" rather than empty bytes, so that an
// empty file and no file fail a comparison differently.
QByteArray tst_SaveList::contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Save as List as a user clicks it: the dialog answered, and the box it brought, if any,
// closed.
bool tst_SaveList::clickSave()
{
    // Counting the dialogs first means waiting for one more proves that this click opened its own
    // dialog.
    const int before = dialogs->count();
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    return dialogs->waitForDialogs(before + 1) && boxes->settle();
}

// Returns "<no dialog>" when the click brought no dialog, so the caller's comparison fails with
// that text.
QByteArray tst_SaveList::saveDisplay(const QString &text, const QString &path)
{
    displayBox()->setText(text);
    dialogs->answer(path);
    if (!clickSave())
        return QByteArray("<no dialog>");
    return contents(path);
}

void tst_SaveList::savesTheExactTextAndOneLineEnd_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QByteArray>("file");

    // One CR LF is always added to the display text: "12\r\n34", 6 bytes, becomes 8; an empty
    // display becomes just CR LF.
    QTest::newRow("two lines") << "12\r\n34" << QByteArray("12\r\n34\r\n");
    QTest::newRow("empty display") << "" << QByteArray("\r\n");
    // Text that already ends in CR LF gets a second one, so the file ends in an empty line.
    QTest::newRow("records as a download wrote them") << "A\r\nB\r\n"
                                                      << QByteArray("A\r\nB\r\n\r\n");
    // The literals are split so that \x02 does not take the 1 as another hex digit. The length 11
    // is given because of the zero byte. Latin-1 keeps \xe9 as one byte, so 11 bytes plus CR LF
    // give 13.
    QTest::newRow("upload with control bytes and 8-bit characters")
        << QString::fromLatin1("\x02"
                               "1\r\n\xe9\x7f\r\n\x06\x00x",
                               11)
        << QByteArray("\x02"
                      "1\r\n\xe9\x7f\r\n\x06\x00x\r\n",
                      13);
    // A lone CR or LF is not turned into CR LF.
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

// The user's changes to a captured list are what gets saved, typed line ends as CR LF.
void tst_SaveList::savesWhatTheUserTyped()
{
    // Ctrl+End puts the cursor after 0002, so the 9 makes 00029. Return adds a line end, which the
    // save writes as CR LF. Ctrl+Home and Delete then drop the first 0, leaving 001.
    displayBox()->setText(QStringLiteral("0001\r\n0002"));
    displayBox()->setFocus();
    QTest::keyClick(displayBox(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(displayBox(), QStringLiteral("9"));
    QTest::keyClick(displayBox(), Qt::Key_Return);
    QTest::keyClicks(displayBox(), QStringLiteral("0003"));
    QTest::keyClick(displayBox(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(displayBox(), Qt::Key_Delete);

    const QString path = folder->filePath(QStringLiteral("list.txt"));
    dialogs->answer(path);
    QVERIFY(clickSave());
    QCOMPARE(contents(path), QByteArray("001\r\n00029\r\n0003\r\n"));
    QCOMPARE(boxes->count(), 0);
}

void tst_SaveList::dialogIsSetUpTheSameEveryTime()
{
    // Two saves under different names check that the first choice changes nothing in how the
    // second dialog is set up.
    saveDisplay(QStringLiteral("1"), folder->filePath(QStringLiteral("first.txt")));
    saveDisplay(QStringLiteral("2"), folder->filePath(QStringLiteral("second.txt")));

    QCOMPARE(dialogs->count(), 2);
    for (const RecordedFileDialog &dialog : dialogs->dialogs()) {
        QCOMPARE(dialog.title, QStringLiteral("Save List Text File"));
        QCOMPARE(dialog.nameFilters, QStringList({QStringLiteral("TXT Files (*.txt)"),
                                                  QStringLiteral("All Files (*.*)")}));
        QCOMPARE(dialog.proposedFile, QStringLiteral("UpLoadList.txt"));
        QCOMPARE(dialog.acceptMode, QFileDialog::AcceptSave);
        // This option is why replacing a file opens no second question.
        QVERIFY(dialog.options.testFlag(QFileDialog::DontConfirmOverwrite));
    }
    QCOMPARE(contents(folder->filePath(QStringLiteral("second.txt"))), QByteArray("2\r\n"));
}

void tst_SaveList::cancelWritesNothingButClearsTheIndicator()
{
    // A download whose terminal sent SOH: the commands are enabled while the caption
    // still shows the download.
    const QString list = writeOldList(QStringLiteral("list.txt"), "0001\r\n0002\r\n");
    // The download sends 0001, and the terminal answers with SOH; the save button then turns on
    // while the caption still reads Downloading.
    chooseListFile(*window, list);
    QTest::mouseClick(control<QPushButton>(*window, "cmdDownloadList"), Qt::LeftButton);
    QCOMPARE(terminal->waitForBytes(4), QByteArray("0001"));
    terminal->write("\x01");
    QVERIFY(QTest::qWaitFor([&] { return saveButton()->isEnabled(); }));
    QCOMPARE(indicator()->text(), QStringLiteral("Downloading......"));
    // The next dialog is cancelled rather than answered.
    dialogs->cancel();

    QVERIFY(clickSave());

    // The display still holds the record sent, so cancelling leaves it alone while the caption and
    // the transfer mode go back to idle.
    QCOMPARE(dialogs->count(), 1);
    QCOMPARE(indicator()->text(), QString());
    QCOMPARE(TransferStateHandle(transferOf(*window)).mode(), TransferMode::Idle);
    QCOMPARE(displayBox()->text(), QStringLiteral("0001\r\n"));
    // Removing the list this test wrote means an empty listing, hidden files included, shows the
    // cancelled save made no file.
    QFile::remove(list);
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(boxes->count(), 0);
}

void tst_SaveList::replacesAnExistingFileWithoutAsking()
{
    // The name the dialog proposes, so the save lands on a file that is already there.
    const QString path = folder->filePath(QStringLiteral("UpLoadList.txt"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Longer than the new text, so a write that did not cut the file short would leave a tail, and
    // the exact comparison would catch it.
    old.write("an older, longer list\r\n");
    old.close();

    QCOMPARE(saveDisplay(QStringLiteral("new"), path), QByteArray("new\r\n"));
    QCOMPARE(boxes->count(), 0);
}

void tst_SaveList::aDownloadedListSavedAndReadBackEndsInAnEmptyRecord()
{
    const QString path = folder->filePath(QStringLiteral("roundtrip.txt"));
    // Saved as "A\r\nB\r\n\r\n"; read back, that last empty line is the empty third record the
    // warning names.
    saveDisplay(QStringLiteral("A\r\nB\r\n"), path);

    chooseListFile(*window, path);
    QVERIFY(downloadToItsEnd(*window));

    QCOMPARE(TransferStateHandle(transferOf(*window)).recordsLeft(), 10001);
    QCOMPARE(boxes->texts(),
             QStringList{QStringLiteral("Length is empty in record 3, please delete it!")});
}

void tst_SaveList::failureIsReportedAndAnExistingFileKept_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("message"); // %1 stands for the path chosen

    // The path's folder is never made, so nothing can be written there.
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

    // Only the long name is written first, so the test can check that a failed save keeps its
    // bytes.
    const QString path = folder->filePath(name);
    const QByteArray before("the list saved last week\r\n");
    if (existing) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        file.write(before);
    }

    displayBox()->setText(QStringLiteral("the uploaded list"));
    dialogs->answer(path);
    QVERIFY(clickSave());

    QCOMPARE(boxes->count(), 1);
    const RecordedBox box = boxes->boxes().constFirst();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("QVTDownloadList"));
    QCOMPARE(box.text, message.arg(path));
    if (existing)
        QCOMPARE(contents(path), before);
    QCOMPARE(displayBox()->text(), QStringLiteral("the uploaded list"));
}

// Gives an empty string when the file cannot be written in full, which is why callers check
// isEmpty.
QString tst_SaveList::writeOldList(const QString &name, const QByteArray &bytes) const
{
    const QString path = folder->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// Checks for exactly one warning box whose text is the path and reason with a final period added.
void tst_SaveList::expectSaveFailure(const QString &path, const QString &reason)
{
    QCOMPARE(boxes->count(), 1);
    const RecordedBox box = boxes->boxes().constFirst();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text, QStringLiteral("The list was not saved to \"%1\": %2.").arg(path, reason));
}

void tst_SaveList::whatIsNotARegularFileIsNeverReplaced_data()
{
    QTest::addColumn<QString>("kind");
    // Both made in the scratch folder, so that a saver that replaced them would break
    // nothing beyond the test; a device node would want root to make there.
    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("socket") << "socket";
}

void tst_SaveList::whatIsNotARegularFileIsNeverReplaced()
{
    QFETCH(QString, kind);
    const QString path = folder->filePath(kind);
    const QByteArray nativePath = QFile::encodeName(path);
    // Stays -1 for the pipe, so only a socket gets closed after the save.
    int socketFd = -1;
    if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(nativePath.constData(), 0600), 0);
    } else {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd >= 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path must leave room for the final zero in sun_path; the address was zeroed, so
        // copying just the path's bytes ends it with a zero.
        QVERIFY(size_t(nativePath.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, nativePath.constData(), size_t(nativePath.size()));
        // Binding makes the socket file at the path.
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    }

    // Not read back: a pipe with no writer would block the test.
    displayBox()->setText(QStringLiteral("the uploaded list"));
    dialogs->answer(path);
    QVERIFY(clickSave());
    // Closing the descriptor leaves the socket file in place for the lstat below.
    if (socketFd >= 0)
        ::close(socketFd);

    expectSaveFailure(path, QStringLiteral("it is not a regular file"));
    struct stat after = {};
    // lstat looks at the node itself, so finding a FIFO or a socket still there shows the save did
    // not replace it.
    QCOMPARE(::lstat(nativePath.constData(), &after), 0);
    QVERIFY(kind == QLatin1String("pipe") ? S_ISFIFO(after.st_mode) : S_ISSOCK(after.st_mode));
}

// A disk that fills up while the list is written: the file size limit makes the
// write fail as a full disk does, without mounting anything.
void tst_SaveList::aFullDiskKeepsTheOldList()
{
    const QByteArray before("the list saved last week\r\n");
    const QString path = writeOldList(QStringLiteral("list.txt"), before);
    QVERIFY(!path.isEmpty());

    rlimit saved = {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so a write past the limit fails with EFBIG, reported as "File too large",
    // instead of killing the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 64 bytes is below the 202 the save needs (200 sevens plus CR LF), so the write must fail
    // part way.
    small.rlim_cur = 64;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    displayBox()->setText(QString(200, u'7'));
    dialogs->answer(path);
    const bool clicked = clickSave();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(clicked);

    expectSaveFailure(path, QStringLiteral("File too large"));
    QCOMPARE(contents(path), before);
    // Only the old list is left: the failed save left no scratch file beside it.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("list.txt")});
}

// The disk refuses to confirm that the list reached it: the save fails and the old
// list stays. strace refuses the one system call in a real process that saves.
void tst_SaveList::aRefusedSyncKeepsTheOldList()
{
    const QByteArray before("the list saved last week\r\n");
    const QString path = writeOldList(QStringLiteral("list.txt"), before);
    QVERIFY(!path.isEmpty());

    QProcess saver;
    // LeakSanitizer cannot run under ptrace; in a sanitizer build it would end the saver.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    saver.setProcessEnvironment(environment);
    // strace can refuse calls only in a process it runs, so the save is made by the save_list
    // program. EIO is injected into both fdatasync and fsync, so whichever the save uses fails.
    saver.start(QStringLiteral("strace"),
                {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                 QStringLiteral("-e"), QStringLiteral("trace=fdatasync,fsync"),
                 QStringLiteral("-e"), QStringLiteral("inject=fdatasync,fsync:error=EIO"),
                 builtProgram(QVT_SAVE_LIST), path, QStringLiteral("new list")});
    QVERIFY2(saver.waitForFinished(60000), qPrintable(saver.errorString()));
    // save_list ends with status 1 and prints the same message the window would show.
    QCOMPARE(saver.exitCode(), 1);
    QCOMPARE(saver.readAllStandardError().trimmed(),
             QStringLiteral("The list was not saved to \"%1\": Input/output error.")
                 .arg(path)
                 .toLocal8Bit());
    QCOMPARE(contents(path), before);
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("list.txt")});
}

void tst_SaveList::aLinkIsWrittenThrough()
{
    const QString target = writeOldList(QStringLiteral("target.txt"), "old\r\n");
    QVERIFY(!target.isEmpty());
    const QString link = folder->filePath(QStringLiteral("link.txt"));
    QVERIFY(QFile::link(target, link));

    QCOMPARE(saveDisplay(QStringLiteral("new"), link), QByteArray("new\r\n"));

    QCOMPARE(boxes->count(), 0);
    // The link is still a link after the save, and only its target holds the new bytes.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(target), QByteArray("new\r\n"));
}

QTEST_MAIN(tst_SaveList)
#include "tst_savelist.moc"
