// What an ordinary user meets and root never does: a list file the user may not read,
// Save as List onto a file the user may not write, CONNECT on a device the user may
// not open, a data folder where no upload can be kept, a kept folder of another
// user's, kept uploads the user may not read, and the lock file of a serial device server's
// address that another user's program left behind. Root passes every permission check, so
// run as root this program runs itself again as the user nobody (through setpriv), from a copy of
// itself in a folder nobody can reach, and passes or fails with that run. It never skips: a run it
// cannot start is a failure.

#include "Controls.h"
#include "FileDialogDriver.h"
#include "MessageBoxWatcher.h"
#include "PortOpening.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "TransferStateAccess.h"
#include "WindowParts.h"

#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "cli/CommandRunner.h"
#include "serial/NetworkLink.h"
#include "serial/SerialPort.h"
#include "transfer/KeptUploads.h"
#include "transfer/ListTransfer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto childMarker = "QVT_UNPRIVILEGED_RUN";
// A data folder whose kept folder belongs to root, shared with everybody (1777), as
// root made it for the run as nobody.
constexpr auto foreignDataHome = "QVT_UNPRIVILEGED_FOREIGN_DATA";
constexpr int portNumber = 3;
// The TCP port on the loopback whose lock file root left behind, unheld, for the run as
// nobody: as a program of another user's that was killed leaves it.
constexpr auto staleLockPort = "QVT_UNPRIVILEGED_STALE_LOCK_PORT";
// A pty of root's, open to all, whose device lock file root left behind with the id of
// a process that has ended.
constexpr auto staleLockDevice = "QVT_UNPRIVILEGED_STALE_LOCK_DEVICE";

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class tst_Unprivileged : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listFileWithoutReadPermission();
    void saveOntoAReadOnlyFile();
    void connectWithoutPermission();
    void uploadWhereNoneCanBeKept();
    void keptFolderOfAnotherUserIsRefused();
    void keptUploadsThatCannotBeReadAreSaid();
    void lockLeftByAnotherUsersProgramHoldsNothing();
    void deviceLockLeftByAnotherUsersProgramIsNamed();

private:
    // An upload of two records, captured whole by the window on a pty.
    void uploadInTheWindow(PtyPair &pty);

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
    std::unique_ptr<MainWindow> m_window;
};

void tst_Unprivileged::initTestCase()
{
    QVERIFY2(::geteuid() != 0, "these cases mean nothing to root");
}

void tst_Unprivileged::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_boxes = std::make_unique<MessageBoxWatcher>();
    m_window = std::make_unique<MainWindow>();
    m_window->setEndProgram([] {});
    m_window->show();
}

void tst_Unprivileged::cleanup()
{
    m_window.reset();
    m_boxes.reset();
    m_files.reset();
    m_settings.reset();
}

void tst_Unprivileged::listFileWithoutReadPermission()
{
    const QString path = m_files->filePath(QStringLiteral("locked.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("0001\r\n") > 0);
    file.close();
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    PtyPair pty(*m_settings, portNumber);
    QVERIFY(connectWindow(*m_window, portNumber));
    chooseListFile(*m_window, path);

    QVERIFY(downloadToItsEnd(*m_window));

    QCOMPARE(
        m_boxes->texts(),
        QStringList{QStringLiteral("The list file \"%1\" could not be read: Permission denied.")
                        .arg(path)});
    QCOMPARE(m_boxes->boxes().constFirst().icon, QMessageBox::Warning);
}

void tst_Unprivileged::saveOntoAReadOnlyFile()
{
    const QString path = m_files->filePath(QStringLiteral("UpLoadList.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("kept\r\n") > 0);
    file.close();
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    PtyPair pty(*m_settings, portNumber);
    QVERIFY(connectWindow(*m_window, portNumber));
    control<DisplayTextBox>(*m_window, "txtDisplay1")->setText(QStringLiteral("0001\r\n0002"));

    FileDialogDriver dialogs;
    dialogs.answer(path);
    control<QPushButton>(*m_window, "cmdSaveList")->click();
    QVERIFY(dialogs.waitForDialogs(1));
    QVERIFY(m_boxes->settle());

    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(
        m_boxes->texts(),
        QStringList{
            QStringLiteral("The list was not saved to \"%1\": the file is read-only.").arg(path)});
    QCOMPARE(m_boxes->boxes().constFirst().icon, QMessageBox::Warning);
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("kept\r\n"));
}

void tst_Unprivileged::connectWithoutPermission()
{
    PtyPair pty(*m_settings, portNumber);
    // The device is this user's own pty, closed to everybody: as a serial port is to a
    // user outside its group.
    QCOMPARE(::chmod(QFile::encodeName(pty.slavePath()).constData(), 0), 0);

    control<QComboBox>(*m_window, "cboPort")->setEditText(QString::number(portNumber));
    control<QPushButton>(*m_window, "btnConnect")->click();
    QVERIFY(waitUntilOpened(serialPortOf(*m_window)));

    QVERIFY(!serialPortOf(*m_window).isOpen());
    QCOMPARE(m_boxes->texts(),
             QStringList{
                 QStringLiteral("Cannot open port %1 (%2): permission denied. Your user may need "
                                "to join the \"dialout\" group (sudo adduser $USER dialout, then "
                                "log in again).")
                     .arg(portNumber)
                     .arg(pty.slavePath())});
    QCOMPARE(m_boxes->boxes().constFirst().icon, QMessageBox::Warning);
}

void tst_Unprivileged::uploadInTheWindow(PtyPair &pty)
{
    QVERIFY(connectWindow(*m_window, portNumber));
    QCOMPARE(pty.write("\x02"), 1);
    QVERIFY(QTest::qWaitFor(
        [this] {
            return TransferStateHandle(transferOf(*m_window)).mode() == TransferMode::Uploading;
        },
        5000));
    const QByteArray body("0001\r\n0002\r\n\x01");
    QCOMPARE(pty.write(body), body.size());
    QVERIFY(m_boxes->waitForBoxes(1));
}

// The kept folder is root's, shared with everybody (1777), as a folder in /tmp is: no
// copy goes there and its mode stays; the failure is told once, and Save as List works.
void tst_Unprivileged::keptFolderOfAnotherUserIsRefused()
{
    QVERIFY2(qEnvironmentVariableIsSet(foreignDataHome),
             "a folder of another user's is made by root: run as root, and this case runs as "
             "nobody");
    qputenv("XDG_DATA_HOME", qgetenv(foreignDataHome));
    const QString shared = KeptUploads::folder();
    QVERIFY(QFileInfo(shared).isDir());
    QVERIFY(QFileInfo(shared).ownerId() != ::geteuid());
    PtyPair pty(*m_settings, portNumber);
    QSignalSpy failures(&transferOf(*m_window), &ListTransfer::keepFailed);

    uploadInTheWindow(pty);
    // The copy's failure is told in a box of its own, after the upload's.
    QVERIFY(m_boxes->waitForBoxes(2));
    const QString path = m_files->filePath(QStringLiteral("UpLoadList.txt"));
    FileDialogDriver dialogs;
    dialogs.answer(path);
    control<QPushButton>(*m_window, "cmdSaveList")->click();
    QVERIFY(dialogs.waitForDialogs(1));
    QVERIFY(m_window->close());

    const QString notKept =
        QStringLiteral("The upload was not kept in \"%1\": it belongs to another user, and "
                       "uploads are kept only in a folder of the program's own.")
            .arg(shared);
    QCOMPARE(m_boxes->texts(), (QStringList{QStringLiteral("Upload is successful!"), notKept}));
    QCOMPARE(contents(path), QByteArray("0001\r\n0002\r\n"));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.constFirst().constFirst().toString(), notKept);
    QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(shared).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(01777));
}

// received says what it could not read and ends with status 8: a kept folder closed
// to its owner is not an empty one, nor is a copy closed to its owner empty.
void tst_Unprivileged::keptUploadsThatCannotBeReadAreSaid()
{
    const QString folder = KeptUploads::folder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    const QString readable = folder + QStringLiteral("/2026-12-13T17-30-05.txt");
    const QString closed = folder + QStringLiteral("/2026-12-13T17-30-06.txt");
    for (const QString &path : {readable, closed}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("0001\r\n"), 6);
    }
    QVERIFY(QFile::setPermissions(closed, QFileDevice::WriteOwner));
    const auto runReceived = [] {
        CommandLineRequest request;
        request.command = CommandLineRequest::Command::Received;
        CommandRunner runner(request);
        return runner.run();
    };

    QCOMPARE(runReceived(), 8);
    KeptUploads::Listing listing = KeptUploads::list();
    QCOMPARE(listing.entries.size(), 1);
    QCOMPARE(listing.entries.constFirst().path, readable);
    QCOMPARE(listing.failures,
             QStringList{QStringLiteral("The kept upload \"%1\" could not be read: Permission "
                                        "denied.")
                             .arg(closed)});

    QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(runReceived(), 8);
    listing = KeptUploads::list();
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    QCOMPARE(listing.entries.size(), 0);
    QCOMPARE(listing.failures,
             QStringList{QStringLiteral("The kept uploads in \"%1\" could not be read: "
                                        "Permission denied.")
                             .arg(folder)});
}

// The data folder is closed to its owner: the upload is captured and saved all the same,
// and the copy's failure is told once, in a box of its own after the upload's message.
void tst_Unprivileged::uploadWhereNoneCanBeKept()
{
    QVERIFY(QDir().mkpath(m_settings->dataFolder()));
    QVERIFY(QFile::setPermissions(m_settings->dataFolder(),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    PtyPair pty(*m_settings, portNumber);
    QVERIFY(connectWindow(*m_window, portNumber));
    QSignalSpy failures(&transferOf(*m_window), &ListTransfer::keepFailed);

    QCOMPARE(pty.write("\x02"), 1);
    QVERIFY(QTest::qWaitFor(
        [this] {
            return TransferStateHandle(transferOf(*m_window)).mode() == TransferMode::Uploading;
        },
        5000));
    const QByteArray body("0001\r\n0002\r\n\x01");
    QCOMPARE(pty.write(body), body.size());
    QVERIFY(m_boxes->waitForBoxes(2));

    const QString path = m_files->filePath(QStringLiteral("UpLoadList.txt"));
    FileDialogDriver dialogs;
    dialogs.answer(path);
    control<QPushButton>(*m_window, "cmdSaveList")->click();
    QVERIFY(dialogs.waitForDialogs(1));
    QVERIFY(m_window->close());

    const QString notKept =
        QStringLiteral("The upload was not kept in \"%1\": the folder could not be created.")
            .arg(KeptUploads::folder());
    QCOMPARE(m_boxes->texts(), (QStringList{QStringLiteral("Upload is successful!"), notKept}));
    QCOMPARE(m_boxes->boxes().constLast().icon, QMessageBox::Warning);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("0001\r\n0002\r\n"));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.constFirst().constFirst().toString(), notKept);
    QVERIFY(QFile::setPermissions(m_settings->dataFolder(), QFileDevice::ReadOwner |
                                                                QFileDevice::WriteOwner |
                                                                QFileDevice::ExeOwner));
}

void tst_Unprivileged::lockLeftByAnotherUsersProgramHoldsNothing()
{
    const auto port = quint16(qEnvironmentVariableIntValue(staleLockPort));
    QVERIFY2(port != 0, "root leaves a lock file behind for this case: run as root");
    const QFileInfo lock(NetworkLink::lockPath(QStringLiteral("127.0.0.1"), port));
    QVERIFY(lock.exists());
    QVERIFY(lock.ownerId() != ::geteuid());
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    m_settings->mapPort(portNumber, QStringLiteral("tcp://127.0.0.1:%1").arg(port));

    SerialPort serial;
    QVERIFY(serial.setPortNumber(portNumber));
    const Result<> opened = openAndWait(serial);
    QVERIFY2(opened, qPrintable(opened ? QString() : opened.failure().message()));
    QVERIFY(serial.isOpen());
}

void tst_Unprivileged::deviceLockLeftByAnotherUsersProgramIsNamed()
{
    const QString device = qEnvironmentVariable(staleLockDevice);
    QVERIFY2(!device.isEmpty(), "root leaves a device's lock file behind: run as root");
    m_settings->mapPort(portNumber, device);
    SerialPort serial;
    QVERIFY(serial.setPortNumber(portNumber));
    const Result<> opened = openAndWait(serial);
    QVERIFY(!opened);
    const QString lock =
        QStringLiteral("/var/lock/LCK..") + QString(device).mid(5).replace(u'/', u'_');
    QCOMPARE(opened.failure().message(),
             QStringLiteral("Cannot open port 3 (%1): the lock file \"%2\" of a program that has "
                            "ended holds it, and only its owner or an administrator can remove "
                            "it (sudo rm %2).")
                 .arg(device, lock));
}

namespace {

// Root: runs this program again as nobody, from a copy in a scratch folder that nobody
// can reach (the build folder may be in a home nobody cannot enter), and returns its
// status. The sanitizers' suppressions go along for the same reason.
int runAsNobody(int argc, char *argv[])
{
    QTemporaryDir folder;
    if (!folder.isValid() || ::chmod(QFile::encodeName(folder.path()).constData(), 0755) != 0) {
        std::fprintf(stderr, "tst_unprivileged: no scratch folder for the unprivileged run\n");
        return 1;
    }
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    const QString copy = folder.filePath(QStringLiteral("tst_unprivileged"));
    if (!QFile::copy(self, copy) ||
        !QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadOther | QFileDevice::ExeOther |
                                         QFileDevice::ReadGroup | QFileDevice::ExeGroup)) {
        std::fprintf(stderr, "tst_unprivileged: cannot copy %s\n", qPrintable(self));
        return 1;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), folder.path());
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    const QString lsan = environment.value(QStringLiteral("LSAN_OPTIONS"));
    const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
    if (const auto match = suppressions.match(lsan); match.hasMatch()) {
        const QString copied = folder.filePath(QStringLiteral("lsan.supp"));
        QFile::copy(match.captured(1), copied);
        QFile::setPermissions(copied, QFileDevice::ReadOwner | QFileDevice::ReadOther);
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           QString(lsan).replace(match.captured(1), copied));
    }

    // A kept folder of root's, open to all, in a data folder of nobody's own.
    const passwd *nobody = ::getpwnam("nobody");
    const QString foreign = folder.filePath(QStringLiteral("foreign"));
    const QByteArray programFolder =
        QFile::encodeName(foreign + QStringLiteral("/QVTDownloadList"));
    if (!nobody || !QDir().mkpath(foreign + QStringLiteral("/QVTDownloadList/received")) ||
        ::chmod(QFile::encodeName(foreign).constData(), 0755) != 0 ||
        ::chown(programFolder.constData(), nobody->pw_uid, nobody->pw_gid) != 0 ||
        ::chmod(programFolder.constData(), 0700) != 0 ||
        ::chmod((programFolder + "/received").constData(), 01777) != 0) {
        std::fprintf(stderr, "tst_unprivileged: cannot make a folder of root's for nobody\n");
        return 1;
    }
    environment.insert(QString::fromLatin1(foreignDataHome), foreign);

    // A lock file of root's for a free port, held by no program.
    quint16 port = 0;
    {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost))
            port = probe.serverPort();
    }
    QFile staleLock(NetworkLink::lockPath(QStringLiteral("127.0.0.1"), port));
    if (port == 0 || !staleLock.open(QIODevice::WriteOnly) ||
        staleLock.write("999999\nqvt-download-list\n\n") < 0 ||
        !staleLock.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        std::fprintf(stderr, "tst_unprivileged: cannot leave a lock file behind\n");
        return 1;
    }
    staleLock.close();
    const auto removeStaleLock = qScopeGuard([&staleLock] { staleLock.remove(); });
    environment.insert(QString::fromLatin1(staleLockPort), QString::number(port));

    // A pty of root's that everybody may open, and its lock file, left by a process
    // that has ended.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    const char *slave = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
                            ? ::ptsname(master)
                            : nullptr;
    const auto closeMaster = qScopeGuard([master] {
        if (master >= 0)
            ::close(master);
    });
    QProcess ended;
    ended.start(QStringLiteral("true"));
    const qint64 endedId = ended.waitForStarted() ? ended.processId() : 0;
    ended.waitForFinished();
    const QString device = slave ? QString::fromLocal8Bit(slave) : QString();
    QFile deviceLock(QStringLiteral("/var/lock/LCK..") +
                     QString(device).mid(5).replace(u'/', u'_'));
    if (!slave || endedId <= 0 || ::chmod(slave, 0666) != 0 ||
        !deviceLock.open(QIODevice::WriteOnly) ||
        deviceLock.write(QByteArray::number(endedId) + "\nqvt-download-list\n\n") < 0 ||
        !deviceLock.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        std::fprintf(stderr, "tst_unprivileged: cannot leave a device's lock file behind\n");
        return 1;
    }
    deviceLock.close();
    const auto removeDeviceLock = qScopeGuard([&deviceLock] { deviceLock.remove(); });
    environment.insert(QString::fromLatin1(staleLockDevice), device);

    QStringList arguments{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                          QStringLiteral("--clear-groups"), copy};
    for (int i = 1; i < argc; ++i)
        arguments += QString::fromLocal8Bit(argv[i]);

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(folder.path());
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    std::printf("tst_unprivileged: running as root; the cases run as nobody\n");
    std::fflush(stdout);
    child.start(QStringLiteral("setpriv"), arguments);
    if (!child.waitForStarted() || !child.waitForFinished(240000)) {
        std::fprintf(stderr, "tst_unprivileged: setpriv could not run the cases as nobody: %s\n",
                     qPrintable(child.errorString()));
        return 1;
    }
    if (child.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "tst_unprivileged: the unprivileged run crashed\n");
        return 1;
    }
    return child.exitCode();
}

} // namespace

int main(int argc, char *argv[])
{
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet(childMarker)) {
        QCoreApplication app(argc, argv);
        return runAsNobody(argc, argv);
    }
    QApplication app(argc, argv);
    tst_Unprivileged test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unprivileged.moc"
