#pragma once

#include "base/Result.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <optional>

// Every upload captured, kept as a file of its own in the user's data folder
// ($XDG_DATA_HOME/QVTDownloadList/received on Linux), so that Clear, a second upload, a
// closed window or a pulled cable never loses a list that was not saved. A copy holds
// the bytes Save as List would write; it is written on a thread of its own, so that a
// slow or full disk never holds up the transfer.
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

    explicit KeptUploads(QObject *parent = nullptr);
    // Waits for the copies still being written.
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
    // Waits until every copy asked for is on disk, and says what failed.
    void finishWriting();

signals:
    // "The upload was not kept in "FOLDER": REASON.", once for every copy not kept; and
    // once a run, why no copy is removed: the setting Keep= is not a number.
    void keepFailed(const QString &message);
    // From the writer's thread: failures wait to be told on this object's own.
    void failuresWaiting(QPrivateSignal);

private:
    void reportFailures();

    std::optional<QDateTime> m_started;
    QThreadPool m_writer;
    QMutex m_failuresLock;
    QStringList m_failures;
    bool m_keepRefusalTold = false;
};
