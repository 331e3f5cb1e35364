#include "TransferState.h"

#include <QStringList>
#include <algorithm>

bool TransferState::allowed(TransferMode from, TransferMode to)
{
    // An upload is started by the terminal and ended by it, by Clear, by saving or by
    // a lost line; a download never takes the line over from one, because every
    // command is disabled while it runs.
    return !(from == TransferMode::Uploading && to == TransferMode::Downloading);
}

void TransferState::enter(TransferMode mode)
{
#ifdef QVT_CHECK_MODE_CHANGES
    Q_ASSERT_X(allowed(m_mode, mode), "TransferState::enter", "a change of mode not allowed");
#endif
    m_mode = mode;
    emit modeEntered(mode);
}

void TransferState::setCount(qint32 count, CountMeaning meaning)
{
    m_count = count;
    m_meaning = count == 0 ? CountMeaning::Nothing : meaning;
}

void TransferState::downloadRequested()
{
    setCount(0, CountMeaning::Nothing);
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
    setCount(records, CountMeaning::Unacknowledged);
}

void TransferState::listRejected()
{
    setCount(rejectedCount, CountMeaning::RejectedList);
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
    setCount(m_count - 1, m_meaning);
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
    setCount(0, CountMeaning::Nothing);
}

void TransferState::downloadEnded()
{
    enter(TransferMode::Idle);
}

void TransferState::acknowledged()
{
    setCount(m_count - 1, m_meaning);
    m_deviceReady = true;
}

void TransferState::memoryFull()
{
    enter(TransferMode::Idle);
    setCount(0, CountMeaning::Nothing);
    m_memoryFullSeen = true;
}

void TransferState::downloadTimedOut()
{
    enter(TransferMode::Idle);
}

void TransferState::uploadClaimed()
{
    setCount(1, CountMeaning::UploadRunning);
}

void TransferState::uploadBegan()
{
    enter(TransferMode::Uploading);
}

void TransferState::uploadEnded()
{
    enter(TransferMode::Idle);
    setCount(0, CountMeaning::Nothing);
}

void TransferState::captureEnded()
{
    enter(TransferMode::Idle);
}

void TransferState::connectionLost()
{
    enter(TransferMode::Idle);
    setCount(0, CountMeaning::Nothing);
}

void TransferState::cleared()
{
    setCount(0, CountMeaning::Nothing);
    enter(TransferMode::Idle);
}
