#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <array>

// What a transfer is doing. The indicator caption shows it.
enum class TransferMode
{
    Idle,
    Downloading,
    Uploading,
};

// What the one count of records left stands for at the moment.
enum class CountMeaning
{
    Nothing,        // 0: at rest
    Unacknowledged, // the records of a list read for sending that the terminal has not
                    // acknowledged yet (an empty record counts off as it is passed)
    UploadRunning,  // 1: an upload has claimed the line
    RejectedList,   // what a rejected list leaves, counted down like any other
};

// The state of the list transfer, owned by ListTransfer alone. Every change is one of
// the events below; the mode changes in one place only, enter(), which allows just the
// changes in its table.
//
// The download and the receive handling read it afresh after every wait in the event
// loop (a message box, the download's own wait): either may have changed it meanwhile.
//
// One count serves three meanings, and that is the rule that couples them: a download
// goes on while the count is above zero, whatever it stands for. So an upload that
// claimed the line (count 1) holds up a download waiting to send, and a download
// waiting behind a rejected list (the rejected count, larger than the record table)
// walks off the table and fails instead of ending as a success. An acknowledgement
// counts off whichever count stands.
class TransferState : public QObject
{
    Q_OBJECT

public:
    // Slots of the record table; a list holds far fewer records.
    static constexpr int recordSlots = 10001;
    // The count a rejected list leaves: see the rule above.
    static constexpr qint32 rejectedCount = recordSlots;

    explicit TransferState(QObject *parent = nullptr) : QObject(parent) {}

    TransferMode mode() const { return m_mode; }
    // The one count, whatever it stands for; the download waits on it.
    qint32 recordsLeft() const { return m_count; }
    CountMeaning countMeaning() const { return m_meaning; }
    // The terminal may take the next record.
    bool deviceReady() const { return m_deviceReady; }
    // A record is staged for sending and not yet written.
    bool sendPending() const { return m_sendPending; }
    // The terminal reported its memory full during this download.
    bool memoryFullSeen() const { return m_memoryFullSeen; }
    // Record n of the latest list read is in slot n - 1. Never cleared: a list that
    // is shorter than the one before leaves the older records behind it.
    const QString &record(qsizetype slot) const { return m_records.at(std::size_t(slot)); }

    // Whether a change of mode is one the transfer makes. Entering the mode it is
    // already in is always allowed: the face is told again.
    static bool allowed(TransferMode from, TransferMode to);

signals:
    // The mode was entered (again, possibly); the face shows it at once.
    void modeEntered(TransferMode mode);

private:
    friend class ListTransfer;
    friend class ListDownload;
    friend class ReceiveHandler;
    // Tests put the transfer into a state of their choice through this, and only they.
    friend class TransferStateAccess;

    // Download List begins: nothing left from before, no memory-full report yet.
    void downloadRequested();
    // The list file's records, as far as the table holds them.
    void storeRecords(const QStringList &records);
    void listRead(qint32 records);
    void listRejected();
    void sendingStarted();
    void recordStaged();
    void recordSkipped();
    // The staged bytes go out now; false when nothing was staged.
    bool takeStaged();
    void endMarkerStaged();
    void listSent();
    void downloadEnded();

    void acknowledged();
    void memoryFull();
    void downloadTimedOut();
    // A chunk arrived with nothing under way: the line is the upload's.
    void uploadClaimed();
    void uploadBegan();
    void uploadEnded();
    void captureEnded();
    void connectionLost();
    void cleared();

    void enter(TransferMode mode);
    void setCount(qint32 count, CountMeaning meaning);

    TransferMode m_mode = TransferMode::Idle;
    qint32 m_count = 0;
    CountMeaning m_meaning = CountMeaning::Nothing;
    bool m_deviceReady = false;
    bool m_sendPending = false;
    bool m_memoryFullSeen = false;
    std::array<QString, recordSlots> m_records{};
};
