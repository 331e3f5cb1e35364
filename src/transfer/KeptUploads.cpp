#include "KeptUploads.h"

#include "KeptFolder.h"
#include "ListSaver.h"
#include "ReceiveHandler.h"
#include "base/AppSettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThreadPool>
#include <QWaitCondition>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

// A name's start time: local time, to the second, in an order that sorts as it reads.
const QString stampFormat = QStringLiteral("yyyy-MM-ddTHH-mm-ss");
// A second upload in the same second is "_02", and so on; "_" sorts after the "." of
// the first one's ".txt", so names keep their order.
const QString sequenceFormat = QStringLiteral("_%1");
const QString cutOffMark = QStringLiteral("-cut-off");
const QString extension = QStringLiteral(".txt");
// The most digits a sequence number is read with: far more uploads than a second holds.
constexpr qsizetype longestSequence = 6;
// The largest file read as a copy: twice the largest upload, since the one that passes
// the limit is kept with the chunk that passed it. A larger file under a copy's name is
// listed, but not read.
constexpr qint64 largestCopy = 2 * qint64(ReceiveHandler::largestUpload);

// What a kept file's name says: "<stamp>[_<sequence>][-cut-off].txt". Read by hand, not
// by a regular expression (nor a name filter, which is one): the engine would be loaded,
// half a megabyte, only for this.
struct KeptName
{
    QString stamp;
    QDateTime started;
    int sequence = 1;
    bool complete = true;
};

bool asciiDigits(QStringView text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString sequenceText(int sequence)
{
    return sequenceFormat.arg(sequence, 2, 10, QLatin1Char('0'));
}

QString fileName(const QString &stamp, int sequence, bool complete)
{
    QString name = stamp;
    if (sequence > 1)
        name += sequenceText(sequence);
    if (!complete)
        name += cutOffMark;
    return name + extension;
}

// Only a name the program itself makes: a real date and time, written as stampFormat
// writes it, and a sequence as sequenceText writes it. Anything else in the folder is
// someone else's, and never listed or removed.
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
        const QStringView digits = name.sliced(mark + 1);
        if (!asciiDigits(digits) || digits.size() > longestSequence)
            return {};
        kept.sequence = digits.toInt();
        if (kept.sequence < 2 || sequenceText(kept.sequence).sliced(1) != digits)
            return {};
        name.truncate(mark);
    }
    static constexpr QStringView shape = u"0000-00-00T00-00-00";
    if (name.size() != shape.size())
        return {};
    for (qsizetype i = 0; i < shape.size(); ++i) {
        if (shape[i] == u'0' ? !asciiDigits(name.sliced(i, 1)) : name[i] != shape[i])
            return {};
    }
    kept.stamp = name.toString();
    kept.started = QDateTime::fromString(kept.stamp, stampFormat);
    if (!kept.started.isValid() || kept.started.toString(stampFormat) != kept.stamp)
        return {};
    return kept;
}

// The kept files' names, oldest first: by start time, then by sequence number.
QStringList keptNames(const QStringList &files)
{
    QList<std::pair<KeptName, QString>> kept;
    for (const QString &file : files) {
        if (const auto name = keptName(file))
            kept.append({*name, file});
    }
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
        if (a.first.stamp != b.first.stamp)
            return a.first.stamp < b.first.stamp;
        if (a.first.sequence != b.first.sequence)
            return a.first.sequence < b.first.sequence;
        return a.second < b.second;
    });
    QStringList names;
    for (const auto &[name, file] : kept)
        names += file;
    return names;
}

// The newest are kept, as their names date them; the copy just written is never the
// one to go, whatever its neighbours' names say (a clock once set ahead).
void removeOldest(const KeptFolder &folder, int keep, const QString &written)
{
    const KeptFolder::Lock locked = folder.lock();
    const Result<QStringList> files = folder.regularFiles();
    if (!files)
        return;
    QStringList names = keptNames(*files);
    names.removeOne(written);
    for (qsizetype i = 0; i < names.size() + 1 - keep; ++i)
        folder.remove(names.at(i));
}

} // namespace

Result<> KeptUploads::writeCopy(const QString &folderPath, const QDateTime &started,
                                const QByteArray &text, bool complete, std::optional<int> keep)
{
    const Result<KeptFolder> folder = KeptFolder::make(folderPath);
    if (!folder)
        return folder.failure();
    // Two uploads that began in the same second must not share a number, whatever their
    // endings, in this program or another. A number is never taken again, not even one
    // the pruning freed: the numbers of a second follow the order the uploads came in.
    const QString stamp = started.toString(stampFormat);
    const Result<QString> written = folder->create(
        [&stamp](const QStringList &files) {
            int highest = 0;
            for (const QString &file : files) {
                if (const auto name = keptName(file); name && name->stamp == stamp)
                    highest = std::max(highest, name->sequence);
            }
            return highest + 1;
        },
        [&stamp, complete](int sequence) {
            return QStringList{fileName(stamp, sequence, complete),
                               fileName(stamp, sequence, !complete)};
        },
        {text, ListSaver::fileEnding});
    if (!written)
        return written.failure();
    if (keep)
        removeOldest(*folder, *keep, *written);
    return {};
}

// One copy to write, as the upload ended.
struct KeptCopy
{
    QString folder;
    QDateTime started;
    QByteArray text;
    bool complete = false;
    std::optional<int> keep;
};

struct KeptUploads::Writer
{
    QMutex lock;
    QWaitCondition idle;
    // Written one at a time: copies land, and the oldest go, in the order the uploads
    // ended.
    QList<KeptCopy> waiting;
    bool writing = false;
    QStringList failures;
    // Told of failures while it lives.
    KeptUploads *owner = nullptr;
};

KeptUploads::KeptUploads(QObject *parent) : QObject(parent), m_writer(std::make_shared<Writer>())
{
    m_writer->owner = this;
    connect(this, &KeptUploads::failuresWaiting, this, &KeptUploads::reportFailures,
            Qt::QueuedConnection);
}

KeptUploads::~KeptUploads()
{
    const QMutexLocker locker(&m_writer->lock);
    m_writer->owner = nullptr;
}

void KeptUploads::writeWaiting(const std::shared_ptr<Writer> &writer)
{
    for (;;) {
        KeptCopy copy;
        {
            const QMutexLocker locker(&writer->lock);
            if (writer->waiting.isEmpty()) {
                writer->writing = false;
                writer->idle.wakeAll();
                return;
            }
            copy = writer->waiting.takeFirst();
        }
        const Result<> written =
            writeCopy(copy.folder, copy.started, copy.text, copy.complete, copy.keep);
        if (written)
            continue;
        const QMutexLocker locker(&writer->lock);
        writer->failures.append(QStringLiteral("The upload was not kept in \"%1\": %2.")
                                    .arg(copy.folder, written.failure().message()));
        // Under the lock: the owner is not destroyed meanwhile.
        if (writer->owner)
            emit writer->owner->failuresWaiting(QPrivateSignal());
    }
}

QString KeptUploads::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/%1/received").arg(QLatin1String(AppSettings::applicationTitle));
}

Result<int> KeptUploads::keepCount()
{
    const auto settings = AppSettings::open();
    const QVariant value = settings->value(QStringLiteral("Received/Keep"));
    if (!value.isValid())
        return defaultKeep;
    const QString text = value.toString().trimmed();
    bool ok = asciiDigits(text);
    const int keep = ok ? text.toInt(&ok) : 0;
    if (ok && keep <= maxKeep)
        return keep;
    return Failure(FailureKind::Refused,
                   QStringLiteral("The setting Keep= in section [Received] of \"%1\" is \"%2\", "
                                  "not a whole number from 0 to %3: no kept upload is removed "
                                  "while it is.")
                       .arg(AppSettings::filePath(), value.toStringList().join(QLatin1String(", ")))
                       .arg(maxKeep));
}

KeptUploads::Listing KeptUploads::list()
{
    Listing listing;
    const QString path = folder();
    const Result<std::optional<KeptFolder>> opened = KeptFolder::open(path);
    if (!opened) {
        listing.failures += QStringLiteral("The kept uploads in \"%1\" could not be read: %2.")
                                .arg(path, opened.failure().message());
        return listing;
    }
    if (!*opened)
        return listing;
    const KeptFolder &kept = **opened;
    const Result<QStringList> files = kept.regularFiles();
    if (!files) {
        listing.failures += QStringLiteral("The kept uploads in \"%1\" could not be read: %2.")
                                .arg(path, files.failure().message());
        return listing;
    }
    const QStringList names = keptNames(*files);
    const QDir dir(path);
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        const KeptName parsed = *keptName(*name);
        Entry entry;
        entry.path = dir.filePath(*name);
        entry.started = parsed.started;
        entry.complete = parsed.complete;
        // Records are the lines that hold more than blanks.
        qsizetype records = 0;
        bool lineHasText = false;
        const Result<qint64> size = kept.read(*name, largestCopy, [&](QByteArrayView piece) {
            for (const char c : piece) {
                if (c == '\n') {
                    records += lineHasText ? 1 : 0;
                    lineHasText = false;
                } else if (!QChar::isSpace(uchar(c))) {
                    lineHasText = true;
                }
            }
        });
        if (!size) {
            listing.failures += QStringLiteral("The kept upload \"%1\" could not be read: %2.")
                                    .arg(entry.path, size.failure().message());
            continue;
        }
        entry.size = *size;
        if (*size <= largestCopy)
            entry.records = records + (lineHasText ? 1 : 0);
        listing.entries.append(entry);
    }
    return listing;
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
    const Result<int> keep = m_keepRule.current();
    if (!keep && !std::exchange(m_keepRefusalTold, true))
        emit keepFailed(keep.failure().message());
    // A capture with nothing in it has nothing to lose.
    if (ending == Ending::Empty || text.isEmpty() || (keep && *keep == 0))
        return;
    // The writer shares the text's bytes; whatever changes the display later (an edit,
    // the next upload) makes a copy of its own then.
    KeptCopy copy{folder(), started, text, ending == Ending::Complete,
                  keep ? std::optional<int>(*keep) : std::nullopt};
    const QMutexLocker locker(&m_writer->lock);
    m_writer->waiting.append(std::move(copy));
    if (std::exchange(m_writer->writing, true))
        return;
    QThreadPool::globalInstance()->start([writer = m_writer] { writeWaiting(writer); });
}

void KeptUploads::finishWriting()
{
    {
        const QMutexLocker locker(&m_writer->lock);
        const QDeadlineTimer deadline(finishWaitMs);
        while (m_writer->writing) {
            if (!m_writer->idle.wait(&m_writer->lock, deadline))
                break;
        }
    }
    reportFailures();
}

void KeptUploads::reportFailures()
{
    QStringList failures;
    {
        const QMutexLocker locker(&m_writer->lock);
        failures.swap(m_writer->failures);
    }
    for (const QString &failure : failures)
        emit keepFailed(failure);
}
