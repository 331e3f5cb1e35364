/*
 * Simulates the terminal on the master side of a pseudo-terminal. Bytes from the program come in
 * through readLine, either at once or gathered by the record-gap timer when paced, and go to
 * takeUnit. takeUnit splits them at end markers into records for takeRecord and list closes for
 * closeList. Every reply and upload goes through send into a queue of segments. startNextSegment,
 * beginSegment and pump drain that queue one segment at a time, using the send timer for pauses
 * and pacing and the write notifier when the pty is full. Traffic both ways is stamped from
 * m_clock into the transcript.
 */
#include "QvtTerminal.h"

#include "PortMapping.h"

#include <QSocketNotifier>
#include <algorithm>
#include <utility>

namespace {

constexpr qint64 nsPerMs = 1000000;
constexpr int bitsPerCharacter = 10; // start bit, 8 data bits, stop bit

// A timer interval that is not shorter than the given span.
int msCovering(qint64 ns)
{
    // Rounds up so the timer never fires before the span is over: 1 ns gives 1 ms, 2,000,000 ns
    // gives 2 ms and 2,000,001 ns gives 3 ms. Zero or negative spans give 0, so the timer fires on
    // the next pass of the event loop.
    return ns <= 0 ? 0 : int((ns + nsPerMs - 1) / nsPerMs);
}

} // namespace

QvtTerminal::QvtTerminal(const QvtTerminalConfig &config, QObject *parent)
    : QObject(parent), m_config(config)
{
    // Started before any notifier exists, so transcript times and pacing deadlines all count from
    // construction.
    m_clock.start();

    m_readNotifier = new QSocketNotifier(m_pty.masterFd(), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &QvtTerminal::readLine);

    m_writeNotifier = new QSocketNotifier(m_pty.masterFd(), QSocketNotifier::Write, this);
    // Off until pump finds the pty full. The handler switches it off again at once, because the
    // pty stays writable and the notifier would otherwise keep firing.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        m_writeNotifier->setEnabled(false);
        pump();
    });

    for (QTimer *timer : {&m_recordGapTimer, &m_quietTimer, &m_sendTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_recordGapTimer, &QTimer::timeout, this, &QvtTerminal::endPacedRecord);
    connect(&m_quietTimer, &QTimer::timeout, this, &QvtTerminal::timeOut);
    // The send timer serves two roles: the end of a segment's pause (m_pausing), which starts the
    // segment, or the moment the next paced byte falls due.
    connect(&m_sendTimer, &QTimer::timeout, this, [this] {
        if (m_pausing) {
            m_pausing = false;
            beginSegment();
        } else {
            pump();
        }
    });
}

QvtTerminal::~QvtTerminal() = default;

bool QvtTerminal::mapToPort(int portNumber)
{
    m_mapping.reset();
    m_mapping = std::make_unique<PortMapping>(portNumber, slavePath());
    // A mapping object that failed to write is still held until unmapPort or the next call.
    return m_mapping->isWritten();
}

void QvtTerminal::unmapPort()
{
    m_mapping.reset();
}

QString QvtTerminal::settingsStorePath() const
{
    return PortMapping::storePath();
}

void QvtTerminal::setRecords(const QList<QByteArray> &records)
{
    // Keeps only what the memory holds: 12 records with memoryRecords 10 keeps the first 10. The
    // std::min keeps the count within the list size, as first() needs.
    m_records = records.first(std::min<qsizetype>(records.size(), m_config.memoryRecords));
}

void QvtTerminal::clearMemory()
{
    m_records.clear();
}

QByteArray QvtTerminal::bytesSent() const
{
    QByteArray bytes;
    for (const auto &entry : m_transcript) {
        if (entry.direction == TranscriptEntry::Direction::ToProgram)
            bytes += entry.bytes;
    }
    return bytes;
}

void QvtTerminal::clearTranscript()
{
    m_transcript.clear();
    m_programWrites.clear();
}

void QvtTerminal::setFault(Fault fault, int record)
{
    // A negative record is clamped to 0, which disarms the fault.
    m_faults[size_t(fault)] = std::max(0, record);
}

int QvtTerminal::fault(Fault fault) const
{
    return m_faults[size_t(fault)];
}

void QvtTerminal::clearFaults()
{
    m_faults.fill(0);
}

bool QvtTerminal::startUpload()
{
    // m_uploading is cleared only when the segment marked endsUpload finishes, or by pullCable.
    if (m_uploading || !isOpen())
        return false;
    m_uploading = true;
    // The count is taken now for uploadFinished, even if the memory changes while the upload is
    // still queued.
    m_uploadRecords = int(m_records.size());
    emit notice(tr("Uploading %n record(s).", nullptr, m_uploadRecords));

    // A pause belongs to the segment that follows it, so STX goes out alone with no pause. The
    // pause then sits in front of the records.
    send(QByteArray(1, QvtCode::stx));
    if (m_records.isEmpty()) {
        send(QByteArray(1, QvtCode::soh), m_config.uploadPauseMs, true, m_config.holdAfterStx);
        return true;
    }
    // For example, 20 records at 8 per chunk give chunks 0–7, 8–15 and 16–19. Only the first chunk
    // gets uploadPauseMs and the hold. The others wait uploadChunkGapMs, and the last one carries
    // SOH and endsUpload.
    const qsizetype perChunk = std::max(1, m_config.uploadChunkRecords);
    for (qsizetype first = 0; first < m_records.size(); first += perChunk) {
        const qsizetype end = std::min(first + perChunk, m_records.size());
        QByteArray chunk;
        for (qsizetype i = first; i < end; ++i)
            chunk += m_records.at(i) + "\r\n";
        const bool last = end == m_records.size();
        if (last)
            chunk += QvtCode::soh;
        send(chunk, first == 0 ? m_config.uploadPauseMs : m_config.uploadChunkGapMs, last,
             first == 0 && m_config.holdAfterStx);
    }
    return true;
}

void QvtTerminal::timeOut()
{
    m_quietTimer.stop();
    send(QByteArray(1, QvtCode::eot));
    // EOT goes out even with no list open. Only an open list is given up, and the memory keeps
    // what it took.
    if (!m_listOpen)
        return;
    m_listOpen = false;
    m_listReceived = 0;
    emit notice(tr("Timed out in the middle of a list: EOT sent, %n record(s) kept.", nullptr,
                   int(m_records.size())));
    emit timedOut(int(m_records.size()));
}

void QvtTerminal::sendCode(char code)
{
    send(QByteArray(1, code));
}

void QvtTerminal::sendNoise(int length)
{
    // bounded() excludes its upper end, so each byte lies from ack+1 to 255. The generator's fixed
    // seed repeats the same sequence each run.
    QByteArray noise(std::max(0, length), Qt::Uninitialized);
    for (char &byte : noise)
        byte = char(m_noise.bounded(QvtCode::ack + 1, 256));
    send(noise);
}

void QvtTerminal::sendRaw(const QByteArray &bytes)
{
    send(bytes);
}

void QvtTerminal::pullCable()
{
    if (!isOpen())
        return;
    // Stopping the timers keeps a pending pause, gap or quiet time-out from firing on the closed
    // line.
    for (QTimer *timer : {&m_recordGapTimer, &m_quietTimer, &m_sendTimer})
        timer->stop();
    // The notifiers may be the ones calling us: switch them off, delete them later.
    for (QSocketNotifier **notifier : {&m_readNotifier, &m_writeNotifier}) {
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    // The flags are reset so isUploading and isUploadHeld report false. send drops anything new
    // once the master is closed.
    m_queue.clear();
    m_sending = false;
    m_pausing = false;
    m_holding = false;
    m_uploading = false;
    m_listOpen = false;
    m_pty.closeMaster();
    emit notice(tr("Cable pulled: the line is closed."));
    emit cablePulled();
}

void QvtTerminal::readLine()
{
    const QByteArray bytes = m_pty.readAvailable();
    if (bytes.isEmpty())
        return;
    transcribe(TranscriptEntry::Direction::FromProgram, bytes);
    // Any byte from the program ends the quiet wait; takeRecord restarts the timer after it
    // replies.
    m_quietTimer.stop();

    if (m_config.baud <= 0) {
        takeUnit(bytes);
        return;
    }
    // Paced, the bytes come through at the line speed behind any still on the line,
    // and the record ends two character times after the last of them.
    const qint64 now = m_clock.nsecsElapsed();
    m_incoming += bytes;
    // At 9600 baud a character takes 1,041,666 ns. Three bytes on an idle line are through at now
    // + 3,124,998 ns, and the gap timer is set for that plus 2,083,332 ns, which gives 6 ms. A
    // read before then pushes the end back and restarts the timer.
    m_lineBusyUntilNs = std::max(now, m_lineBusyUntilNs) + bytes.size() * characterNs();
    m_recordGapTimer.start(msCovering(m_lineBusyUntilNs + 2 * characterNs() - now));
}

void QvtTerminal::endPacedRecord()
{
    // The timer has millisecond steps and later reads may have moved the deadline, so it re-arms
    // for whatever is left.
    const qint64 remaining = m_lineBusyUntilNs + 2 * characterNs() - m_clock.nsecsElapsed();
    if (remaining > 0) {
        m_recordGapTimer.start(msCovering(remaining));
        return;
    }
    // The exchange hands the gathered bytes over and leaves the buffer empty for the next record.
    takeUnit(std::exchange(m_incoming, {}));
}

void QvtTerminal::takeUnit(const QByteArray &unit)
{
    m_programWrites.append(unit);
    // Whatever comes before a NUL is a record, and each NUL closes a list.
    qsizetype start = 0;
    // isOpen is checked on each pass because a record can pull the cable. "AB\0CD" gives record
    // AB, a list close, then CD, which opens a new list. "AB\0" ends after the close, because the
    // rest is empty and holds no NUL.
    while (isOpen()) {
        const qsizetype nul = unit.indexOf(QvtCode::endMarker, start);
        const QByteArray record = unit.mid(start, nul < 0 ? -1 : nul - start);
        if (!record.isEmpty())
            takeRecord(record);
        if (nul < 0 || !isOpen())
            break;
        closeList();
        start = nul + 1;
    }
}

void QvtTerminal::takeRecord(const QByteArray &record)
{
    // The first record after a closed list starts a new list and empties the memory.
    if (!m_listOpen) {
        m_listOpen = true;
        m_listReceived = 0;
        m_records.clear();
        emit notice(tr("A list begins."));
        emit listStarted();
    }
    // The count runs from 1 and includes refused records, matching how faults are numbered.
    const int number = ++m_listReceived;

    const bool injectedFull = takeFault(Fault::EnqAt, number);
    // EnqAt is checked before the capacity test, so the record is refused even with room. With
    // memoryRecords 10, the 11th record gets ENQ; with 0, the first does.
    if (injectedFull || m_records.size() >= m_config.memoryRecords) {
        send(QByteArray(1, QvtCode::enq));
        // The quiet timer is not restarted, so no EOT follows the ENQ.
        m_listOpen = false;
        m_listReceived = 0;
        emit notice(tr("Record %1 finds the memory full: ENQ sent, %n record(s) kept.", nullptr,
                       int(m_records.size()))
                        .arg(number));
        emit memoryFull(int(m_records.size()));
        return;
    }

    m_records.append(record);
    emit recordStored(int(m_records.size()), record);

    // The else-if chain calls takeFault only until one fires, so a later fault armed at the same
    // number stays armed.
    if (takeFault(Fault::PullCable, number)) {
        pullCable();
    } else if (takeFault(Fault::EotAfter, number)) {
        timeOut();
    } else if (takeFault(Fault::DropAck, number)) {
        emit notice(tr("Record %1 stored, its ACK dropped.").arg(number));
        // No ACK is sent, but the quiet timer runs, so silence from the program later draws EOT.
        restartQuietTimer();
    } else {
        send(QByteArray(1, QvtCode::ack));
        restartQuietTimer();
    }
}

void QvtTerminal::closeList()
{
    // An end marker with no list open clears the memory, because an empty list replaces it.
    if (!m_listOpen)
        m_records.clear(); // a list of no records replaces the memory too
    m_listOpen = false;
    m_listReceived = 0;
    m_quietTimer.stop();
    emit notice(tr("End marker: the list holds %n record(s).", nullptr, int(m_records.size())));
    emit listClosed(int(m_records.size()));
    if (m_config.ackEndMarker)
        send(QByteArray(1, QvtCode::ack));
}

bool QvtTerminal::takeFault(Fault fault, int record)
{
    int &armedAt = m_faults[size_t(fault)];
    if (armedAt == 0 || armedAt != record)
        return false;
    // Disarming here makes each fault fire once.
    armedAt = 0;
    return true;
}

void QvtTerminal::restartQuietTimer()
{
    // The timer runs only while a list is open; quietTimeoutMs 0 turns it off.
    if (m_listOpen && m_config.quietTimeoutMs > 0)
        m_quietTimer.start(m_config.quietTimeoutMs);
}

void QvtTerminal::send(const QByteArray &bytes, int pauseMs, bool endsUpload, bool held)
{
    if (!isOpen())
        return;
    m_queue.append({bytes, pauseMs, endsUpload, held});
    // While a segment is in flight, new ones wait, so the queue order is the order on the wire.
    if (!m_sending)
        startNextSegment();
}

void QvtTerminal::startNextSegment()
{
    if (m_queue.isEmpty()) {
        m_sending = false;
        return;
    }
    m_sending = true;
    m_current = m_queue.takeFirst();
    m_written = 0;
    // m_pausing keeps pump idle until releaseUpload; a held segment's pause runs only after its
    // release.
    if (m_current.held) {
        m_pausing = true;
        m_holding = true;
        return;
    }
    if (m_current.pauseMs > 0) {
        m_pausing = true;
        m_sendTimer.start(m_current.pauseMs);
        return;
    }
    beginSegment();
}

void QvtTerminal::releaseUpload()
{
    if (!m_holding)
        return;
    m_holding = false;
    m_current.held = false;
    // m_pausing stays set through the pause; the send-timer handler clears it and begins the
    // segment.
    if (m_current.pauseMs > 0) {
        m_sendTimer.start(m_current.pauseMs);
        return;
    }
    m_pausing = false;
    beginSegment();
}

void QvtTerminal::beginSegment()
{
    // Byte i is due at this start time plus (i+1) character times.
    m_segmentStartNs = m_clock.nsecsElapsed();
    pump();
}

// Writes what is due of the current segment: all of it unpaced, paced each byte once
// its ten bits have gone over the line.
void QvtTerminal::pump()
{
    if (!isOpen() || !m_sending || m_pausing)
        return;
    const qsizetype size = m_current.bytes.size();
    const bool paced = m_config.baud > 0;
    const qint64 elapsed = m_clock.nsecsElapsed() - m_segmentStartNs;
    // At 9600 baud with 3,500,000 ns elapsed, 3,500,000 / 1,041,666 = 3 bytes are due. Unpaced,
    // the whole segment is due at once.
    const qsizetype due = paced ? std::min<qint64>(size, elapsed / characterNs()) : size;

    if (due > m_written) {
        const QByteArray part = m_current.bytes.mid(m_written, due - m_written);
        const qint64 taken = m_pty.writeSome(part);
        if (taken < 0) {
            emit notice(tr("Writing to the line failed."));
            return;
        }
        // Only the bytes the pty actually took go into the transcript.
        if (taken > 0)
            transcribe(TranscriptEntry::Direction::ToProgram, part.first(taken));
        m_written += taken;
        if (taken < part.size()) {
            // The other end is not reading; go on once the pty has room again.
            m_writeNotifier->setEnabled(true);
            return;
        }
    }
    if (m_written == size) {
        finishSegment();
        return;
    }
    // With 3 bytes written, the 4th falls due at 4 character times after the start.
    const qint64 nextDueNs = m_segmentStartNs + (m_written + 1) * characterNs();
    m_sendTimer.start(msCovering(nextDueNs - m_clock.nsecsElapsed()));
}

void QvtTerminal::finishSegment()
{
    // uploadFinished fires only after the last byte of the segment marked endsUpload has been
    // written.
    if (m_current.endsUpload) {
        m_uploading = false;
        emit notice(tr("Upload sent."));
        emit uploadFinished(m_uploadRecords);
    }
    startNextSegment();
}

void QvtTerminal::transcribe(TranscriptEntry::Direction direction, const QByteArray &bytes)
{
    // The time is kept in microseconds since construction.
    const TranscriptEntry entry{m_clock.nsecsElapsed() / 1000, direction, bytes};
    m_transcript.append(entry);
    emit transcribed(entry);
}

qint64 QvtTerminal::characterNs() const
{
    // At 9600 baud this is 1,041,666 ns; it is 0 when unpaced, and pump divides by it only when
    // paced.
    return m_config.baud > 0 ? bitsPerCharacter * 1000000000LL / m_config.baud : 0;
}
