#include "TransferState.h"

#include "TransferView.h"

#include <QDebug>
#include <algorithm>
#include <utility>

bool TransferState::allowed(TransferMode from, TransferMode to)
{
    // The changes the transfer makes, from (rows) to (columns): Idle, Downloading,
    // Uploading. An upload is started by the terminal and ended by it, by Clear, by
    // saving, by a lost line or by the download it interrupted; a download never takes
    // the line over from one, because every command is disabled while it runs.
    static constexpr bool table[3][3] = {
        {true, true, true},
        {true, true, true},
        {true, false, true},
    };
    return table[static_cast<int>(from)][static_cast<int>(to)];
}

void TransferState::enter(TransferMode mode)
{
    if (!allowed(m_mode, mode)) {
        // Refused in every build: the mode would no longer say what the line carries.
        qWarning("TransferState: a change of mode from %d to %d is not one the transfer makes",
                 static_cast<int>(m_mode), static_cast<int>(mode));
        return;
    }
    m_mode = mode;
    m_view.showMode(mode);
}

void TransferState::downloadRequested()
{
    m_count = 0;
    m_memoryFullSeen = false;
}

void TransferState::storeRecords(const QStringList &records)
{
    const qsizetype stored = std::min<qsizetype>(records.size(), recordSlots);
    for (qsizetype slot = 0; slot < stored; ++slot)
        m_records.at(std::size_t(slot)) = records.at(slot);
}

void TransferState::listRead(qint32 records)
{
    m_count = records;
}

void TransferState::listRejected()
{
    m_count = rejectedCount;
}

void TransferState::sendingStarted()
{
    m_deviceReady = true;
    m_sendPending = false;
    enter(TransferMode::Downloading);
}

void TransferState::recordStaged()
{
    m_sendPending = true;
    m_deviceReady = false;
}

void TransferState::recordSkipped()
{
    --m_count;
}

bool TransferState::takeStaged()
{
    return std::exchange(m_sendPending, false);
}

void TransferState::endMarkerStaged()
{
    m_sendPending = true;
}

void TransferState::listSent()
{
    m_count = 0;
}

void TransferState::downloadEnded()
{
    enter(TransferMode::Idle);
}

void TransferState::acknowledged()
{
    --m_count;
    m_deviceReady = true;
}

void TransferState::memoryFull()
{
    enter(TransferMode::Idle);
    m_count = 0;
    m_memoryFullSeen = true;
}

void TransferState::downloadTimedOut()
{
    enter(TransferMode::Idle);
}

void TransferState::uploadClaimed()
{
    m_count = 1;
}

void TransferState::uploadBegan()
{
    enter(TransferMode::Uploading);
}

void TransferState::uploadEnded()
{
    enter(TransferMode::Idle);
    m_count = 0;
}

void TransferState::captureEnded()
{
    enter(TransferMode::Idle);
}

void TransferState::connectionLost()
{
    enter(TransferMode::Idle);
    m_count = 0;
}

void TransferState::cleared()
{
    m_count = 0;
    enter(TransferMode::Idle);
}
