// What an ordinary user meets and root never does: a list file the user may not read,
// Save as List onto a file the user may not write, CONNECT on a device the user may
// not open, and a data folder where no upload can be kept. Root passes every permission check, so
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

#include "app/DisplayTextBox.h"
#include "app/MainWindow.h"
#include "serial/SerialPort.h"
#include "transfer/KeptUploads.h"
#include "transfer/ListTransfer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto childMarker = "QVT_UNPRIVILEGED_RUN";
constexpr int portNumber = 3;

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

private:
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

    QVERIFY(!m_window->transfer().readList(path));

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
    control<DisplayTextBox>(*m_window, "txtDisplay1")->setText(QStringLiteral("0001\r\n0002"));

    FileDialogDriver dialogs;
    dialogs.answer(path);
    m_window->onSaveListClicked();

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
    QVERIFY(waitUntilOpened(m_window->serialPort()));

    QVERIFY(!m_window->serialPort().isOpen());
    QCOMPARE(m_boxes->texts(),
             QStringList{
                 QStringLiteral("Cannot open port %1 (%2): permission denied. Your user may need "
                                "to join the \"dialout\" group (sudo adduser $USER dialout, then "
                                "log in again).")
                     .arg(portNumber)
                     .arg(pty.slavePath())});
    QCOMPARE(m_boxes->boxes().constFirst().icon, QMessageBox::Warning);
}

// The data folder is closed to its owner: the upload is captured and saved all the same,
// no box says anything of the copy, and its failure is told once.
void tst_Unprivileged::uploadWhereNoneCanBeKept()
{
    QVERIFY(QDir().mkpath(m_settings->dataFolder()));
    QVERIFY(QFile::setPermissions(m_settings->dataFolder(),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    PtyPair pty(*m_settings, portNumber);
    QVERIFY(m_window->serialPort().setPortNumber(portNumber));
    QVERIFY(openAndWait(m_window->serialPort()));
    QSignalSpy failures(&m_window->transfer(), &ListTransfer::keepFailed);

    QCOMPARE(pty.write("\x02"), 1);
    QVERIFY(QTest::qWaitFor(
        [this] {
            return TransferStateHandle(m_window->transfer()).mode() == TransferMode::Uploading;
        },
        5000));
    const QByteArray body("0001\r\n0002\r\n\x01");
    QCOMPARE(pty.write(body), body.size());
    QVERIFY(m_boxes->waitForBoxes(1));

    const QString path = m_files->filePath(QStringLiteral("UpLoadList.txt"));
    FileDialogDriver dialogs;
    dialogs.answer(path);
    m_window->onSaveListClicked();
    QVERIFY(m_window->close());

    QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("Upload is successful!")});
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("0001\r\n0002\r\n"));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.constFirst().constFirst().toString(),
             QStringLiteral("The upload was not kept in \"%1\": the folder could not be created.")
                 .arg(KeptUploads::folder()));
    QVERIFY(QFile::setPermissions(m_settings->dataFolder(), QFileDevice::ReadOwner |
                                                                QFileDevice::WriteOwner |
                                                                QFileDevice::ExeOwner));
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
