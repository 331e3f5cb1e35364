#pragma once

#include "TransferMode.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>

class TransferView;

// The state of a list transfer: its mode, the one count of records left, and the flags
// that pace a download. ListTransfer owns it; the download and the receive handling
// change it only through the events below, each named for what happened, and the mode
// only through enter(), which makes just the changes its table allows and tells the
// face of each at once.
//
// One count serves three meanings, and that is the rule that couples them: a download
// goes on while the count is above zero, whatever it stands for. So an upload that
// claimed the line (count 1) holds up a download waiting to send, and a download
// waiting behind a rejected list (the rejected count, larger than the record table)
// walks off the table and fails instead of ending as a success. An acknowledgement
// counts off whichever count stands.
class TransferState
{
public:
    // Slots of the record table; a list holds far fewer records.
    static constexpr int recordSlots = 10001;
    // The count a rejected list leaves: see the rule above.
    static constexpr qint32 rejectedCount = recordSlots;

    explicit TransferState(TransferView &view) : m_view(view) {}

    TransferMode mode() const { return m_mode; }
    // The one count, whatever it stands for; a download waits on it.
    qint32 recordsLeft() const { return m_count; }
    // The terminal may take the next record.
    bool deviceReady() const { return m_deviceReady; }
    // A record is staged for sending and not yet written.
    bool sendPending() const { return m_sendPending; }
    // The terminal reported its memory full during this download.
    bool memoryFullSeen() const { return m_memoryFullSeen; }
    // Record n of the latest list read is in slot n - 1. Never cleared: a list that
    // is shorter than the one before leaves the older records behind it.
    const QString &record(qsizetype slot) const { return m_records.at(std::size_t(slot)); }

    // Whether the transfer ever changes from one mode to the other. Entering the mode it
    // is already in is always allowed: the face is told again.
    static bool allowed(TransferMode from, TransferMode to);

    // The download's events.
    // Download List begins: nothing left from before, no memory-full report yet.
    void downloadRequested();
    // The list file's items, as far as the table holds them.
    void storeRecords(const QStringList &records);
    void listRead(qint32 records);
    void listRejected();
    void sendingStarted();
    void recordStaged();
    void recordSkipped();
    // The staged bytes go out now; false when nothing was staged.
    [[nodiscard]] bool takeStaged();
    void endMarkerStaged();
    void listSent();
    void downloadEnded();

    // What the terminal sent, and what the user did meanwhile.
    void acknowledged();
    void memoryFull();
    void downloadTimedOut();
    // A chunk arrived with nothing under way: the line is the upload's.
    void uploadClaimed();
    void uploadBegan();
    void uploadEnded();
    // Saving ends the capture of an upload still marked as running.
    void captureEnded();
    void connectionLost();
    void cleared();

private:
    void enter(TransferMode mode);

    TransferView &m_view;
    TransferMode m_mode = TransferMode::Idle;
    qint32 m_count = 0;
    bool m_deviceReady = false;
    bool m_sendPending = false;
    bool m_memoryFullSeen = false;
    std::array<QString, recordSlots> m_records{};
};
