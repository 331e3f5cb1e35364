#pragma once

#include "KeepRule.h"
#include "base/Result.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Every upload captured, kept as a file of its own in the user's data folder
// ($XDG_DATA_HOME/QVTDownloadList/received on Linux), so that Clear, a second upload, a
// closed window or a pulled cable never loses a list that was not saved. A copy holds
// the bytes Save as List would write; it is written on a thread of Qt's global pool, one
// copy at a time, so that a slow or full disk never holds up the transfer. Nothing waits
// for the writer but finishWriting(), for at most finishWaitMs, and the application's
// end, which waits for Qt's global pool.
class KeptUploads : public QObject
{
    Q_OBJECT

public:
    // How many uploads are kept unless the setting [Received] Keep= says otherwise.
    static constexpr int defaultKeep = 200;

    enum class Ending
    {
        Complete, // the terminal's end code, the trailer cut
        CutOff,   // lost, stopped or given up before its end
        Empty,    // ended, with nothing in it: nothing to keep
    };

    // One kept upload, as the folder shows it.
    struct Entry
    {
        QString path;
        QDateTime started;
        std::optional<qsizetype> records; // none when too large to be read
        qint64 size = 0;
        bool complete = false;
    };
    // The kept uploads, newest first, and what could not be read, one sentence each.
    struct Listing
    {
        QList<Entry> entries;
        QStringList failures;
    };

    // The longest finishWriting() waits for the copies still being written.
    static constexpr int finishWaitMs = 5000;

    explicit KeptUploads(QObject *parent = nullptr);
    // Does not wait: the copies still being written are written all the same.
    ~KeptUploads() override;

    static QString folder();
    // The setting's number (0 turns keeping off); a value that is not a whole number
    // from 0 to maxKeep fails, with a sentence that names the setting and its file.
    static Result<int> keepCount();
    static constexpr int maxKeep = 100000;
    static Listing list();
    // Writes one copy as the writer does: in the folder at folderPath (made when
    // missing), named by started, then removes the oldest beyond keep (none without
    // keep). Gives why it failed, as "REASON"; empty when it was kept.
    static Result<> writeCopy(const QString &folderPath, const QDateTime &started,
                              const QByteArray &text, bool complete, std::optional<int> keep);

    // An upload began now.
    void begin();
    bool capturing() const { return m_started.has_value(); }
    // The upload ended (or was given up) with text as its capture; the copy is written
    // in the background.
    void end(const QByteArray &text, Ending ending);
    // Waits until every copy asked for is on disk, for at most finishWaitMs, and says
    // what failed.
    void finishWriting();

signals:
    // "The upload was not kept in "FOLDER": REASON.", once for every copy not kept; and
    // once a run, why no copy is removed: the setting Keep= is not a number.
    void keepFailed(const QString &message);
    // From the writer's thread: failures wait to be told on this object's own.
    void failuresWaiting(QPrivateSignal);

private:
    // The copies waiting to be written, shared with the thread that writes them, which
    // may outlive this object.
    struct Writer;
    static void writeWaiting(const std::shared_ptr<Writer> &writer);
    void reportFailures();

    std::optional<QDateTime> m_started;
    std::shared_ptr<Writer> m_writer;
    KeepRule m_keepRule;
    bool m_keepRefusalTold = false;
};
