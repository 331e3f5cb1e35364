// A file renamed (or made) into place is on the disk once the folder that names it is:
// a saved list, a kept copy and the port map are each followed by a sync of their
// folder, and a sync the folder refuses fails the save. Each runs as a real process
// under strace, which shows the order of the calls, or refuses the folder's sync.

#include "BuiltProgram.h"
#include "TestSettings.h"

#include "base/AppSettings.h"
#include "transfer/KeptUploads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

namespace {

// Generous: strace and the sanitizer build on a loaded machine start slowly.
constexpr int processTimeoutMs = 120000;
const QString stamp = QStringLiteral("2026-12-13T17-30-05");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether a line of strace's names the file's arrival under its final name: a rename or
// link onto it, or its creation (the descriptor it gave names the file, with -y).
bool placesFile(const QString &line, const QString &path)
{
    static const QStringList renames{QStringLiteral("rename("), QStringLiteral("renameat("),
                                     QStringLiteral("renameat2("), QStringLiteral("linkat(")};
    const bool renamed =
        std::any_of(renames.begin(), renames.end(),
                    [&line](const QString &call) { return line.contains(call); }) &&
        line.contains(u'"' + path + u'"') && line.endsWith(QLatin1String("= 0"));
    const bool made = line.contains(QLatin1String("openat(")) &&
                      line.contains(QLatin1String("O_CREAT")) && line.endsWith(u'<' + path + u'>');
    return renamed || made;
}

} // namespace

class tst_FolderSync : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void renameIsFollowedByItsFolderSync_data();
    void renameIsFollowedByItsFolderSync();
    void aRefusedFolderSyncFailsTheSave_data();
    void aRefusedFolderSyncFailsTheSave();

private:
    void addRows();
    // Runs the row's program under strace with these options first.
    bool runUnderStrace(const QStringList &options);

    std::unique_ptr<TestSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    QProcess m_process;
};

void tst_FolderSync::init()
{
    m_settings = std::make_unique<TestSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

void tst_FolderSync::cleanup()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
    m_files.reset();
    m_settings.reset();
}

// A saved list (Save as List and receive OUT write it the same way), over an older one;
// a kept copy; the port map, changed. %FILES% stands for the scratch folder.
void tst_FolderSync::addRows()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("kind");
    QTest::newRow("saved list") << builtProgram(QVT_SAVE_LIST)
                                << QStringList{"%FILES%/list.txt", "new list"} << "list";
    // The list's name is a link into a folder of its own: the folder synced is the one
    // the file is renamed into, not the link's.
    QTest::newRow("saved list through a link")
        << builtProgram(QVT_SAVE_LIST) << QStringList{"%FILES%/list.txt", "new list"}
        << "linked list";
    QTest::newRow("kept copy") << builtProgram(QVT_KEEP_UPLOAD)
                               << QStringList{stamp, "whole", "0001"} << "copy";
    QTest::newRow("port map") << builtProgram(QVT_PROGRAM)
                              << QStringList{"ports", "map", "2", "rfc2217://localhost:2217"}
                              << "map";
}

bool tst_FolderSync::runUnderStrace(const QStringList &options)
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    arguments.replaceInStrings(QStringLiteral("%FILES%"), m_files->path());
    // LeakSanitizer cannot run under ptrace; in a sanitizer build it would end the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral("strace"),
                    QStringList{QStringLiteral("-f"), QStringLiteral("-qq")} + options +
                        QStringList{program} + arguments);
    return m_process.waitForFinished(processTimeoutMs) &&
           m_process.exitStatus() == QProcess::NormalExit;
}

void tst_FolderSync::renameIsFollowedByItsFolderSync_data()
{
    addRows();
}

void tst_FolderSync::renameIsFollowedByItsFolderSync()
{
    QFETCH(QString, kind);
    QString path;
    if (kind == QLatin1String("list")) {
        path = m_files->filePath(QStringLiteral("list.txt"));
        QVERIFY(writeFile(path, "the list saved last week\r\n"));
    } else if (kind == QLatin1String("linked list")) {
        QVERIFY(QDir(m_files->path()).mkdir(QStringLiteral("target")));
        path = m_files->filePath(QStringLiteral("target/list.txt"));
        QVERIFY(writeFile(path, "the list saved last week\r\n"));
        QVERIFY(QFile::link(path, m_files->filePath(QStringLiteral("list.txt"))));
    } else if (kind == QLatin1String("copy")) {
        path = KeptUploads::folder() + u'/' + stamp + QStringLiteral(".txt");
    } else {
        path = AppSettings::filePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeFile(path, "[Ports]\nCOM1=/dev/ttyS9\n"));
    }
    const QString folder = QFileInfo(path).absolutePath();
    const QString log = m_files->filePath(QStringLiteral("calls.log"));

    QVERIFY(
        runUnderStrace({QStringLiteral("-y"), QStringLiteral("-e"), QStringLiteral("signal=none"),
                        QStringLiteral("-o"), log, QStringLiteral("-e"),
                        QStringLiteral("trace=openat,rename,renameat,renameat2,linkat,"
                                       "fsync,fdatasync")}));
    QCOMPARE(m_process.readAllStandardError(), QByteArray());
    QCOMPARE(m_process.exitCode(), 0);
    QVERIFY(QFileInfo(path).isFile());

    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(calls.readAll()).split(u'\n');
    qsizetype placed = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (placesFile(lines.at(i).simplified(), path))
            placed = i;
    }
    QVERIFY2(placed >= 0, qPrintable(QStringLiteral("nothing put %1 in place").arg(path)));
    const auto synced =
        std::find_if(lines.begin() + placed + 1, lines.end(), [&](const QString &line) {
            return line.contains(QLatin1String("fsync(")) &&
                   line.simplified().endsWith(u'<' + folder + QStringLiteral(">) = 0"));
        });
    QVERIFY2(synced != lines.end(),
             qPrintable(QStringLiteral("no sync of %1 after %2").arg(folder, lines.at(placed))));

    // And the file's bytes went to the disk before its folder did, so that a power cut
    // never leaves the name without its bytes: a sync of a file in that folder (the
    // copy itself, or the nameless or temporary file renamed into place).
    const bool dataSynced = std::any_of(lines.begin(), synced, [&](const QString &line) {
        const QString call = line.simplified();
        return (call.contains(QLatin1String("fsync(")) ||
                call.contains(QLatin1String("fdatasync("))) &&
               call.contains(u'<' + folder + u'/') && call.endsWith(QLatin1String("= 0"));
    });
    QVERIFY2(
        dataSynced,
        qPrintable(QStringLiteral("no sync of the bytes of %1 before its folder's").arg(path)));
}

void tst_FolderSync::aRefusedFolderSyncFailsTheSave_data()
{
    addRows();
}

// The disk refuses to confirm the folder: the save is a failure, said as any other.
void tst_FolderSync::aRefusedFolderSyncFailsTheSave()
{
    QFETCH(QString, kind);
    QString folder;
    QString message;
    int status = 1;
    if (kind == QLatin1String("list") || kind == QLatin1String("linked list")) {
        folder = m_files->path();
        if (kind == QLatin1String("linked list")) {
            folder = m_files->filePath(QStringLiteral("target"));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::link(folder + QStringLiteral("/list.txt"),
                                m_files->filePath(QStringLiteral("list.txt"))));
        }
        message = QStringLiteral("The list was not saved to \"%1\": Input/output error.")
                      .arg(m_files->filePath(QStringLiteral("list.txt")));
    } else if (kind == QLatin1String("copy")) {
        folder = KeptUploads::folder();
        message = QStringLiteral("Input/output error");
    } else {
        folder = QFileInfo(AppSettings::filePath()).absolutePath();
        message = QStringLiteral("The settings file %1 could not be written.")
                      .arg(AppSettings::filePath());
        status = 8;
    }
    // Made beforehand, so that strace can name it.
    QVERIFY(QDir().mkpath(folder));

    QVERIFY(runUnderStrace({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-P"),
                            folder, QStringLiteral("-e"), QStringLiteral("trace=fsync"),
                            QStringLiteral("-e"), QStringLiteral("inject=fsync:error=EIO")}));
    QCOMPARE(m_process.exitCode(), status);
    QCOMPARE(QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed(), message);
    // A copy that is not for certain on the disk is not left looking like one.
    if (kind == QLatin1String("copy"))
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_MAIN(tst_FolderSync)
#include "tst_foldersync.moc"
