#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>

// The state every transfer routine of the main window shares. Plain fields, read
// and written directly; the mode of a transfer is recordsLeft together with the
// indicator caption, not a variable of its own.
struct TransferState
{
    static constexpr int listSlots = 10001;
    static constexpr qint32 listRejected = 10001;

    std::array<QString, listSlots> listRecords{}; // record n in slot n - 1; never cleared
    qint32 recordsLeft = 0;   // 0 idle; records not yet acknowledged; 1 uploading; 10001 rejected
    bool deviceReady = false; // the terminal may take the next record
    qint16 sendPending = 0;   // 1 while a text is staged for SendToDevice
    qint16 memoryFullSeen = 0; // 1 once the terminal reported its memory full
    qint16 listFileNumber = 0;

    // The receive handler's working values.
    QByteArray rxBytes;
    QString rxText;
    qint32 rxLength = 0;
    qint32 uploadLength = 0;
};
