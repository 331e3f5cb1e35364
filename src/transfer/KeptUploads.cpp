#include "KeptUploads.h"

#include "ListSaver.h"
#include "base/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <algorithm>
#include <optional>

namespace {

// A name's start time: local time, to the second, in an order that sorts as it reads.
const QString stampFormat = QStringLiteral("yyyy-MM-ddTHH-mm-ss");
// A second upload in the same second is "_02", and so on; "_" sorts after the "." of
// the first one's ".txt", so names keep their order.
const QString sequenceFormat = QStringLiteral("_%1");
const QString cutOffMark = QStringLiteral("-cut-off");
const QString extension = QStringLiteral(".txt");

// Lists can be business data: only their owner reads them.
constexpr QFileDevice::Permissions folderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions filePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// What a kept file's name says: "<stamp>[_<sequence>][-cut-off].txt". Read by hand, not
// by a regular expression (nor a name filter, which is one): the engine would be loaded,
// half a megabyte, only for this.
struct KeptName
{
    QStringView stamp;
    bool complete = true;
};

bool allDigits(QStringView text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// The stamp's shape, as stampFormat writes it: digits, with '-' and 'T' where it puts them.
bool isStamp(QStringView text)
{
    static constexpr QStringView shape = u"0000-00-00T00-00-00";
    if (text.size() != shape.size())
        return false;
    for (qsizetype i = 0; i < shape.size(); ++i) {
        if (shape[i] == u'0' ? !text[i].isDigit() : text[i] != shape[i])
            return false;
    }
    return true;
}

std::optional<KeptName> keptName(QStringView name)
{
    if (!name.endsWith(extension))
        return {};
    name.chop(extension.size());
    KeptName kept;
    if (name.endsWith(cutOffMark)) {
        name.chop(cutOffMark.size());
        kept.complete = false;
    }
    if (const qsizetype mark = name.indexOf(u'_'); mark >= 0) {
        if (!allDigits(name.sliced(mark + 1)))
            return {};
        name.truncate(mark);
    }
    if (!isStamp(name))
        return {};
    kept.stamp = name;
    return kept;
}

// The kept files' names, oldest first.
QStringList keptNames(const QDir &folder)
{
    QStringList names = folder.entryList(QDir::Files, QDir::Name);
    names.removeIf([](const QString &name) { return !keptName(name); });
    return names;
}

QString fileName(const QDateTime &started, int sequence, bool complete)
{
    QString name = started.toString(stampFormat);
    if (sequence > 1)
        name += sequenceFormat.arg(sequence, 2, 10, QLatin1Char('0'));
    if (!complete)
        name += cutOffMark;
    return name + extension;
}

QString makeFolder(const QString &path)
{
    QDir dir(path);
    if (!dir.exists()) {
        const QFileInfo parent(QFileInfo(path).absolutePath());
        if (!QDir().mkpath(parent.absoluteFilePath()))
            return QStringLiteral("the folder could not be created");
        if (!QDir().mkdir(path, folderPermissions))
            return QStringLiteral("the folder could not be created");
    } else if (!QFile::setPermissions(path, folderPermissions)) {
        return QStringLiteral("the folder's permissions could not be set");
    }
    return {};
}

// Runs on the writer's thread.
QString writeCopy(const QString &folderPath, const QDateTime &started, const QByteArray &text,
                  bool complete, int keep)
{
    if (const QString failure = makeFolder(folderPath); !failure.isEmpty())
        return failure;
    const QDir folder(folderPath);
    // Two uploads that began in the same second must not share a file, whatever their
    // endings.
    int sequence = 1;
    while (folder.exists(fileName(started, sequence, true)) ||
           folder.exists(fileName(started, sequence, false)))
        ++sequence;
    const QString path = folder.filePath(fileName(started, sequence, complete));

    if (const Result<> written =
            ListSaver::writeAtomically(path, {text, ListSaver::fileEnding}, filePermissions);
        !written)
        return written.failure().message();
    QFile::setPermissions(path, filePermissions);

    // The newest are kept; the names sort in time order.
    const QStringList names = keptNames(folder);
    for (qsizetype i = 0; i < names.size() - keep; ++i)
        QFile::remove(folder.filePath(names.at(i)));
    return {};
}

} // namespace

KeptUploads::KeptUploads(QObject *parent) : QObject(parent)
{
    // One writer: copies land, and the oldest go, in the order the uploads ended.
    m_writer.setMaxThreadCount(1);
}

KeptUploads::~KeptUploads()
{
    m_writer.waitForDone();
}

QString KeptUploads::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/%1/received").arg(QLatin1String(AppSettings::applicationTitle));
}

int KeptUploads::keepCount()
{
    const auto settings = AppSettings::open();
    bool ok = false;
    const int keep = settings->value(QStringLiteral("Received/Keep")).toInt(&ok);
    return ok && keep >= 0 ? keep : defaultKeep;
}

QList<KeptUploads::Entry> KeptUploads::list()
{
    const QDir dir(folder());
    QList<Entry> entries;
    const QStringList names = keptNames(dir);
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        const KeptName kept = *keptName(*name);
        Entry entry;
        entry.path = dir.filePath(*name);
        entry.started = QDateTime::fromString(kept.stamp.toString(), stampFormat);
        entry.complete = kept.complete;
        QFile file(entry.path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            entry.size = bytes.size();
            for (const QByteArray &line : bytes.split('\n')) {
                if (!line.trimmed().isEmpty())
                    ++entry.records;
            }
        }
        entries.append(entry);
    }
    return entries;
}

void KeptUploads::begin()
{
    m_started = QDateTime::currentDateTime();
}

void KeptUploads::end(const QByteArray &text, Ending ending)
{
    if (!m_started)
        return;
    const QDateTime started = *m_started;
    m_started.reset();
    const int keep = keepCount();
    // A capture with nothing in it has nothing to lose.
    if (ending == Ending::Empty || text.isEmpty() || keep == 0)
        return;
    // The writer shares the text's bytes; whatever changes the display later (an edit,
    // the next upload) makes a copy of its own then.
    const bool complete = ending == Ending::Complete;
    const QString path = folder();
    m_writer.start([this, path, started, text, complete, keep] {
        const QString failure = writeCopy(path, started, text, complete, keep);
        if (failure.isEmpty())
            return;
        {
            const QMutexLocker locker(&m_failuresLock);
            m_failures.append(
                QStringLiteral("The upload was not kept in \"%1\": %2.").arg(path, failure));
        }
        QMetaObject::invokeMethod(this, &KeptUploads::reportFailures, Qt::QueuedConnection);
    });
}

void KeptUploads::finishWriting()
{
    m_writer.waitForDone();
    reportFailures();
}

void KeptUploads::reportFailures()
{
    QStringList failures;
    {
        const QMutexLocker locker(&m_failuresLock);
        failures.swap(m_failures);
    }
    for (const QString &failure : failures)
        emit keepFailed(failure);
}
