#pragma once

#include "transfer/Protocol.h"

#include "PseudoTerminal.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>
#include <array>
#include <memory>

class PortMapping;
class QSocketNotifier;

// The bytes of the serial link that mean something to the terminal.
namespace QvtCode = Protocol;

struct QvtTerminalConfig
{
    int memoryRecords = Protocol::terminalMemoryRecords; // records the list memory holds
    int quietTimeoutMs = 5000;  // silence in the middle of a list before EOT; 0: never
    bool ackEndMarker = false;  // answer the end marker with ACK as well
    int baud = 0;               // pace the line at this rate, 10 bits a byte; 0: unpaced
    int uploadPauseMs = 50;     // pause after the lone STX of an upload
    int uploadChunkRecords = 8; // records per chunk of an upload
    int uploadChunkGapMs = 5;   // pause between two chunks of an upload
    // The records of an upload wait after its STX until releaseUpload(), so that a test
    // can let the program take the STX by itself first, whatever the machine's load.
    bool holdAfterStx = false;
};

struct TranscriptEntry
{
    enum class Direction
    {
        FromProgram,
        ToProgram
    };

    qint64 timeUs = 0; // since the terminal was created
    Direction direction = Direction::FromProgram;
    QByteArray bytes; // one read from, or one write to, the line
};

// A QVT terminal in software, on the master side of a pseudo-terminal; the program
// under test opens slavePath() as its serial port. Runs on the event loop of the
// thread that owns it.
//
// Download: the line carries no framing, so a record is what arrives in one piece.
// Unpaced, the bytes of one read are one record (a pty hands a write of a few bytes
// over whole). Paced, bytes arrive at the line speed and a record ends after a quiet
// gap of two character times. Each record is stored and answered ACK; the record
// that finds the memory full is answered ENQ and not stored. A NUL byte closes the
// list. The first record after a closed list starts a new list, which replaces the
// memory. Silence of quietTimeoutMs in the middle of a list is answered EOT, and the
// list is given up (the records taken so far stay in memory). ENQ closes the list too.
//
// Upload: STX alone, a pause, then the records each followed by CR LF, in chunks of
// uploadChunkRecords, the last chunk ending in CR LF SOH. An empty memory sends STX,
// the pause, then SOH.
class QvtTerminal : public QObject
{
    Q_OBJECT

public:
    // Faults, each for the k-th record of a list (from 1), armed until it has fired once.
    enum class Fault
    {
        DropAck,   // record k is stored but not answered (the time-out follows)
        EotAfter,  // record k is stored and answered EOT instead of ACK; the list ends
        EnqAt,     // record k is answered ENQ and not stored, as if memory were full
        PullCable, // record k is stored, then the master closes without answering
    };

    // Throws std::runtime_error when no pseudo-terminal can be had.
    explicit QvtTerminal(const QvtTerminalConfig &config = {}, QObject *parent = nullptr);
    ~QvtTerminal() override;

    const QvtTerminalConfig &config() const { return m_config; }
    QString slavePath() const { return m_pty.slavePath(); }
    bool isOpen() const { return m_pty.isOpen(); }

    // Maps port number n of the program to slavePath() in the per-user settings
    // store until unmapPort() or destruction. False when the store cannot be written.
    bool mapToPort(int portNumber);
    void unmapPort();
    QString settingsStorePath() const;

    // The list memory.
    QList<QByteArray> records() const { return m_records; }
    void setRecords(const QList<QByteArray> &records);
    void clearMemory();
    bool isListOpen() const { return m_listOpen; }

    // Every byte both ways, in order, and the writes the program made as the terminal
    // took them (one per record or end marker; see the framing rules above).
    const QList<TranscriptEntry> &transcript() const { return m_transcript; }
    QList<QByteArray> programWrites() const { return m_programWrites; }
    QByteArray bytesSent() const; // everything written to the program, joined
    void clearTranscript();

    // record 0 disarms the fault.
    void setFault(Fault fault, int record);
    int fault(Fault fault) const;
    void clearFaults();

    // Sends the stored list; false while an upload is still being sent.
    bool startUpload();
    bool isUploading() const { return m_uploading; }
    // With holdAfterStx: whether an upload's records wait, and letting them go.
    bool isUploadHeld() const { return m_holding; }
    void releaseUpload();
    // The terminal's time-out now: EOT, and an open list is given up.
    void timeOut();
    // Line faults on demand.
    void sendCode(char code);
    void sendNoise(int length); // bytes that are none of the link's codes
    void sendRaw(const QByteArray &bytes);
    void pullCable();

signals:
    void listStarted();
    void recordStored(int number, const QByteArray &record);
    void memoryFull(int records);
    void listClosed(int records);
    void timedOut(int records);
    void uploadFinished(int records);
    void cablePulled();
    void transcribed(const TranscriptEntry &entry);
    // Something a person watching would want to know, in a line of text.
    void notice(const QString &text);

private:
    struct Segment
    {
        QByteArray bytes;
        int pauseMs = 0;
        bool endsUpload = false;
        bool held = false; // waits for releaseUpload() before its pause
    };

    void readLine();
    void endPacedRecord();
    void takeUnit(const QByteArray &unit);
    void takeRecord(const QByteArray &record);
    void closeList();
    bool takeFault(Fault fault, int record);
    void restartQuietTimer();

    void send(const QByteArray &bytes, int pauseMs = 0, bool endsUpload = false, bool held = false);
    void startNextSegment();
    void beginSegment();
    void pump();
    void finishSegment();

    void transcribe(TranscriptEntry::Direction direction, const QByteArray &bytes);
    qint64 characterNs() const;

    QvtTerminalConfig m_config;
    PseudoTerminal m_pty;
    QElapsedTimer m_clock;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    std::unique_ptr<PortMapping> m_mapping;

    QList<QByteArray> m_records;
    bool m_listOpen = false;
    int m_listReceived = 0;        // records of the open list that arrived, answered or not
    std::array<int, 4> m_faults{}; // by Fault: the record it fires at, 0 disarmed

    QList<TranscriptEntry> m_transcript;
    QList<QByteArray> m_programWrites;

    // Paced reception: the record being gathered and when its last byte is through.
    QByteArray m_incoming;
    qint64 m_lineBusyUntilNs = 0;
    QTimer m_recordGapTimer;
    QTimer m_quietTimer;

    QList<Segment> m_queue;
    Segment m_current;
    qsizetype m_written = 0;
    bool m_sending = false;
    qint64 m_segmentStartNs = 0;
    QTimer m_sendTimer;
    bool m_pausing = false;
    bool m_holding = false;
    bool m_uploading = false;
    int m_uploadRecords = 0;

    QRandomGenerator m_noise{20240611}; // the same noise every run
};
