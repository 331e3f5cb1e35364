#pragma once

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

// The state the download and the receive handling share. Either may change it while
// the other waits in the event loop (a message box, the download's own wait), so each
// reads it afresh after every such wait.
class TransferState
{
public:
    // Slots of the record table; a list holds far fewer records.
    static constexpr int recordSlots = 10001;
    // The count a rejected list leaves: a download still waiting behind the rejection
    // walks off the record table and fails, rather than ending quietly as a success.
    static constexpr qint32 rejectedCount = recordSlots;

    TransferMode mode() const { return m_mode; }
    void setMode(TransferMode mode) { m_mode = mode; }

    // Records not yet acknowledged during a download; 1 while an upload runs; 0 at rest.
    qint32 recordsLeft() const { return m_recordsLeft; }
    void setRecordsLeft(qint32 count) { m_recordsLeft = count; }

    // The terminal may take the next record.
    bool deviceReady() const { return m_deviceReady; }
    void setDeviceReady(bool ready) { m_deviceReady = ready; }

    // A record is staged for sending and not yet written.
    bool sendPending() const { return m_sendPending; }
    void setSendPending(bool pending) { m_sendPending = pending; }

    // The terminal reported its memory full during this download.
    bool memoryFullSeen() const { return m_memoryFullSeen; }
    void setMemoryFullSeen(bool seen) { m_memoryFullSeen = seen; }

    // Record n of the latest list read is in slot n - 1. Never cleared: a list that
    // is shorter than the one before leaves the older records behind it.
    const QString &record(qsizetype slot) const { return m_records.at(std::size_t(slot)); }
    void setRecord(qsizetype slot, const QString &record)
    {
        m_records.at(std::size_t(slot)) = record;
    }

private:
    TransferMode m_mode = TransferMode::Idle;
    qint32 m_recordsLeft = 0;
    bool m_deviceReady = false;
    bool m_sendPending = false;
    bool m_memoryFullSeen = false;
    std::array<QString, recordSlots> m_records{};
};
