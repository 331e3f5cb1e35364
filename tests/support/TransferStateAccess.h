#pragma once

#include "transfer/ListTransfer.h"
#include "transfer/TransferState.h"

// The tests' way into the transfer's own state: to read it, and to put the transfer
// into a state of a test's choice before an event, as a table of cases needs. The
// program itself changes the state only through the transfer's events.
class TransferStateAccess
{
public:
    static const TransferState &state(const ListTransfer &transfer) { return transfer.m_state; }

    static void setRecordsLeft(ListTransfer &transfer, qint32 count)
    {
        TransferState &state = transfer.m_state;
        state.m_count = count;
        state.m_meaning = count == 0 ? CountMeaning::Nothing : CountMeaning::Unacknowledged;
    }
    static void setMode(ListTransfer &transfer, TransferMode mode)
    {
        transfer.m_state.m_mode = mode;
    }
    static void setDeviceReady(ListTransfer &transfer, bool ready)
    {
        transfer.m_state.m_deviceReady = ready;
    }
    static void setMemoryFullSeen(ListTransfer &transfer, bool seen)
    {
        transfer.m_state.m_memoryFullSeen = seen;
    }
    static void setRecord(ListTransfer &transfer, qsizetype slot, const QString &record)
    {
        transfer.m_state.m_records.at(std::size_t(slot)) = record;
    }
};

// A transfer's state as a test reads and arranges it.
class TransferStateHandle
{
public:
    explicit TransferStateHandle(ListTransfer &transfer) : m_transfer(transfer) {}

    TransferMode mode() const { return state().mode(); }
    qint32 recordsLeft() const { return state().recordsLeft(); }
    bool deviceReady() const { return state().deviceReady(); }
    bool memoryFullSeen() const { return state().memoryFullSeen(); }
    const QString &record(qsizetype slot) const { return state().record(slot); }

    void setRecordsLeft(qint32 count) { TransferStateAccess::setRecordsLeft(m_transfer, count); }
    void setMode(TransferMode mode) { TransferStateAccess::setMode(m_transfer, mode); }
    void setDeviceReady(bool ready) { TransferStateAccess::setDeviceReady(m_transfer, ready); }
    void setMemoryFullSeen(bool seen) { TransferStateAccess::setMemoryFullSeen(m_transfer, seen); }
    void setRecord(qsizetype slot, const QString &record)
    {
        TransferStateAccess::setRecord(m_transfer, slot, record);
    }

private:
    const TransferState &state() const { return TransferStateAccess::state(m_transfer); }

    ListTransfer &m_transfer;
};
