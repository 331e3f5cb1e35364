#pragma once

#include "transfer/ListTransfer.h"
#include "transfer/TransferState.h"

// A transfer's state as a test reads it. Tests, like the program, change it only
// through the transfer's events: what the terminal sends and what the user does.
class TransferStateHandle
{
public:
    explicit TransferStateHandle(const ListTransfer &transfer) : m_transfer(transfer) {}

    TransferMode mode() const { return state().mode(); }
    qint32 recordsLeft() const { return state().recordsLeft(); }
    bool deviceReady() const { return state().deviceReady(); }
    bool memoryFullSeen() const { return state().memoryFullSeen(); }
    const QString &record(qsizetype slot) const { return state().record(slot); }

private:
    const TransferState &state() const { return m_transfer.state(); }

    const ListTransfer &m_transfer;
};
