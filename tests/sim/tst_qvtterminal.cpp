// The terminal simulator against a plain client on the slave side of its pty, the
// way the program's serial port meets it.

#include "PortMapFile.h"
#include "QvtTerminal.h"
#include "TestSettings.h"

#include <QSignalSpy>
#include <QTest>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using Direction = TranscriptEntry::Direction;
using Fault = QvtTerminal::Fault;

Q_DECLARE_METATYPE(QvtTerminal::Fault)

namespace {

const QByteArray ack(1, QvtCode::ack);
const QByteArray enq(1, QvtCode::enq);
const QByteArray eot(1, QvtCode::eot);
const QByteArray stx(1, QvtCode::stx);
const QByteArray soh(1, QvtCode::soh);
const QByteArray endMarker(1, QvtCode::endMarker);

// The program's end of the line: the slave opened as a serial port would be.
class Client
{
public:
    explicit Client(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {}
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    void write(const QByteArray &bytes)
    {
        QCOMPARE(::write(m_fd, bytes.constData(), bytes.size()), ssize_t(bytes.size()));
    }

    // Waits, with the event loop running, for n bytes from the terminal; on time-out
    // returns what came.
    QByteArray waitFor(qsizetype n, int timeoutMs = 5000)
    {
        [[maybe_unused]] const bool all = QTest::qWaitFor(
            [&] {
                takeAvailable();
                return m_received.size() >= n;
            },
            timeoutMs);
        const QByteArray bytes = m_received.first(std::min(n, m_received.size()));
        m_received.remove(0, bytes.size());
        return bytes;
    }

    // What arrives within timeoutMs, returned as soon as anything has: a test that must
    // see nothing waits the whole interval, which bounds what it shows; one that fails
    // fails at once.
    QByteArray collect(int timeoutMs)
    {
        [[maybe_unused]] const bool any = QTest::qWaitFor(
            [&] {
                takeAvailable();
                return !m_received.isEmpty();
            },
            timeoutMs);
        return std::exchange(m_received, {});
    }

    bool hungUp() const
    {
        pollfd pfd{m_fd, POLLIN, 0};
        return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR));
    }

private:
    void takeAvailable()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            m_received.append(buffer, n);
    }

    int m_fd = -1;
    QByteArray m_received;
};

QvtTerminalConfig quickConfig()
{
    QvtTerminalConfig config;
    config.quietTimeoutMs = 0;
    config.uploadPauseMs = 20;
    config.uploadChunkGapMs = 1;
    return config;
}

QList<QByteArray> writesTo(const QvtTerminal &terminal, Direction direction)
{
    QList<QByteArray> writes;
    for (const auto &entry : terminal.transcript()) {
        if (entry.direction == direction)
            writes.append(entry.bytes);
    }
    return writes;
}

// Writes each record once the terminal has taken the one before, as a program that
// waits for the reply would, without waiting for a reply that may not come.
// The wait is on the terminal itself, not in steps of a poll, so that the next record
// follows as soon as it may.
void writeRecords(Client &client, const QvtTerminal &terminal, const QList<QByteArray> &records)
{
    for (const QByteArray &record : records) {
        const qsizetype taken = terminal.programWrites().size();
        client.write(record);
        QVERIFY2(
            QTest::qWaitFor([&] { return terminal.programWrites().size() == taken + 1; }, 5000),
            record.constData());
    }
}

} // namespace

class tst_QvtTerminal : public QObject
{
    Q_OBJECT

private slots:
    void acknowledgesEachRecord_data();
    void acknowledgesEachRecord();
    void answersEnqWhenMemoryIsFull_data();
    void answersEnqWhenMemoryIsFull();
    void answersEotAfterQuietTimeInAList_data();
    void answersEotAfterQuietTimeInAList();
    void uploadsInTheTerminalsFraming_data();
    void uploadsInTheTerminalsFraming();
    void uploadHeldAfterStx();
    void uploadWaitsForAReaderThatFallsBehind();
    void recordFaults_data();
    void recordFaults();
    void pullsTheCable_data();
    void pullsTheCable();
    void sendsLineFaultsOnDemand_data();
    void sendsLineFaultsOnDemand();
    void pacesTheLineAtItsBaudRate();
    void mapsAPortNumberToItsLine_data();
    void mapsAPortNumberToItsLine();
    void mappingEndsWithoutLosingAnotherProgramsChange();
};

void tst_QvtTerminal::acknowledgesEachRecord_data()
{
    QTest::addColumn<QList<QByteArray>>("records");
    QTest::addColumn<bool>("ackEndMarker");
    QTest::addColumn<QByteArray>("afterEndMarker");

    QTest::newRow("one record") << QList<QByteArray>{"A"} << false << QByteArray();
    QTest::newRow("16 bytes") << QList<QByteArray>{"0123456789ABCDEF"} << false << QByteArray();
    QTest::newRow("several") << QList<QByteArray>{"R1", "R22", "R333", "R 4 4"} << false
                             << QByteArray();
    QTest::newRow("end marker acknowledged")
        << QList<QByteArray>{"R1", "R2"} << true << QByteArray(ack);
    QTest::newRow("no records") << QList<QByteArray>{} << false << QByteArray();
}

void tst_QvtTerminal::acknowledgesEachRecord()
{
    QFETCH(QList<QByteArray>, records);
    QFETCH(bool, ackEndMarker);
    QFETCH(QByteArray, afterEndMarker);

    auto config = quickConfig();
    config.ackEndMarker = ackEndMarker;
    QvtTerminal terminal(config);
    terminal.setRecords({"OLD"});
    QSignalSpy closed(&terminal, &QvtTerminal::listClosed);
    Client client(terminal.slavePath());
    QVERIFY(client.isOpen());

    for (const QByteArray &record : records) {
        client.write(record);
        QCOMPARE(client.waitFor(1), ack);
    }
    client.write(endMarker);
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(closed.first().first().toInt(), records.size());
    QCOMPARE(client.waitFor(afterEndMarker.size()), afterEndMarker);

    QCOMPARE(terminal.records(), records);
    QVERIFY(!terminal.isListOpen());
    QCOMPARE(terminal.programWrites(), records + QList<QByteArray>{endMarker});

    // The transcript: each record, its ACK, and last the end marker with its answer, if any.
    QList<TranscriptEntry> expected;
    for (const QByteArray &record : records) {
        expected.append({0, Direction::FromProgram, record});
        expected.append({0, Direction::ToProgram, ack});
    }
    expected.append({0, Direction::FromProgram, endMarker});
    if (!afterEndMarker.isEmpty())
        expected.append({0, Direction::ToProgram, afterEndMarker});
    const auto &transcript = terminal.transcript();
    QCOMPARE(transcript.size(), expected.size());
    for (qsizetype i = 0; i < transcript.size(); ++i) {
        QCOMPARE(transcript[i].direction, expected[i].direction);
        QCOMPARE(transcript[i].bytes, expected[i].bytes);
        if (i > 0)
            QVERIFY(transcript[i].timeUs >= transcript[i - 1].timeUs);
    }
}

void tst_QvtTerminal::answersEnqWhenMemoryIsFull_data()
{
    QTest::addColumn<int>("memory");
    QTest::addColumn<int>("recordCount");
    QTest::addColumn<QByteArray>("replies");

    QTest::newRow("fourth record into three") << 3 << 4 << QByteArray("\x06\x06\x06\x05");
    QTest::newRow("first record into none") << 0 << 1 << QByteArray(enq);
    QTest::newRow("just fits") << 2 << 2 << QByteArray("\x06\x06");
}

void tst_QvtTerminal::answersEnqWhenMemoryIsFull()
{
    QFETCH(int, memory);
    QFETCH(int, recordCount);
    QFETCH(QByteArray, replies);

    auto config = quickConfig();
    config.memoryRecords = memory;
    QvtTerminal terminal(config);
    QSignalSpy full(&terminal, &QvtTerminal::memoryFull);
    Client client(terminal.slavePath());

    QList<QByteArray> records;
    for (int i = 1; i <= recordCount; ++i)
        records.append("REC" + QByteArray::number(i));
    writeRecords(client, terminal, records);

    QCOMPARE(client.waitFor(replies.size()), replies);
    QCOMPARE(terminal.bytesSent(), replies);
    const bool overflowed = recordCount > memory;
    QCOMPARE(full.count(), overflowed ? 1 : 0);
    QCOMPARE(terminal.records(), records.first(std::min(memory, recordCount)));
    QCOMPARE(terminal.isListOpen(), !overflowed);

    if (overflowed) {
        // ENQ ended that list; the next record begins a new one in an emptied memory.
        client.write("NEXT");
        QCOMPARE(client.waitFor(1), memory > 0 ? ack : enq);
        QCOMPARE(terminal.records(), memory > 0 ? QList<QByteArray>{"NEXT"} : QList<QByteArray>{});
    }
}

void tst_QvtTerminal::answersEotAfterQuietTimeInAList_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<bool>("timesOut");

    QTest::newRow("after a record") << QList<QByteArray>{"A"} << true;
    QTest::newRow("after three records") << QList<QByteArray>{"A", "B", "C"} << true;
    QTest::newRow("not after the end marker") << QList<QByteArray>{"A", endMarker} << false;
    QTest::newRow("not before a list") << QList<QByteArray>{} << false;
}

void tst_QvtTerminal::answersEotAfterQuietTimeInAList()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(bool, timesOut);

    auto config = quickConfig();
    // The quiet time is what is under test: long enough that a loaded machine never
    // takes it between two records, short enough to keep the test quick.
    config.quietTimeoutMs = 500;
    QvtTerminal terminal(config);
    QSignalSpy timedOut(&terminal, &QvtTerminal::timedOut);
    Client client(terminal.slavePath());

    writeRecords(client, terminal, writes);
    const QByteArray acks(writes.count(endMarker) ? writes.size() - 1 : writes.size(),
                          QvtCode::ack);
    QCOMPARE(client.waitFor(acks.size()), acks);

    if (!timesOut) {
        // A time-out would come quietTimeoutMs after the last write; three times that is
        // room for a loaded machine, and no time-out later than it is looked for.
        QCOMPARE(client.collect(3 * config.quietTimeoutMs), QByteArray());
        QCOMPARE(timedOut.count(), 0);
        return;
    }
    QCOMPARE(client.waitFor(1), eot);
    QCOMPARE(timedOut.count(), 1);
    QVERIFY(!terminal.isListOpen());
    QCOMPARE(terminal.records(), writes);
    const auto &transcript = terminal.transcript();
    QCOMPARE(transcript.constLast().bytes, eot);
    const qint64 silenceUs =
        transcript.constLast().timeUs - transcript.at(transcript.size() - 2).timeUs;
    QVERIFY2(silenceUs >= config.quietTimeoutMs * 1000, QByteArray::number(silenceUs));

    // Given up: one EOT only, and the next record begins a new list.
    client.write("NEW");
    QCOMPARE(client.waitFor(1), ack);
    QCOMPARE(terminal.records(), QList<QByteArray>{"NEW"});
}

void tst_QvtTerminal::uploadsInTheTerminalsFraming_data()
{
    QTest::addColumn<QList<QByteArray>>("records");
    QTest::addColumn<int>("chunkRecords");
    QTest::addColumn<QList<QByteArray>>("writes");

    QTest::newRow("empty memory") << QList<QByteArray>{} << 8 << QList<QByteArray>{stx, soh};
    QTest::newRow("one record") << QList<QByteArray>{"A"} << 8
                                << QList<QByteArray>{stx, "A\r\n\x01"};
    QTest::newRow("last chunk short") << QList<QByteArray>{"R1", "R2", "R3"} << 2
                                      << QList<QByteArray>{stx, "R1\r\nR2\r\n", "R3\r\n\x01"};
    QTest::newRow("last chunk full")
        << QList<QByteArray>{"R1", "R2", "R3", "0123456789ABCDEF"} << 2
        << QList<QByteArray>{stx, "R1\r\nR2\r\n", "R3\r\n0123456789ABCDEF\r\n\x01"};
}

void tst_QvtTerminal::uploadsInTheTerminalsFraming()
{
    QFETCH(QList<QByteArray>, records);
    QFETCH(int, chunkRecords);
    QFETCH(QList<QByteArray>, writes);

    auto config = quickConfig();
    config.uploadChunkRecords = chunkRecords;
    QvtTerminal terminal(config);
    terminal.setRecords(records);
    QSignalSpy finished(&terminal, &QvtTerminal::uploadFinished);
    Client client(terminal.slavePath());

    QVERIFY(terminal.startUpload());
    QVERIFY(terminal.isUploading());
    QVERIFY(!terminal.startUpload());
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), records.size());
    QVERIFY(!terminal.isUploading());

    QCOMPARE(writesTo(terminal, Direction::ToProgram), writes);
    const QByteArray all = writes.join();
    QCOMPARE(client.waitFor(all.size()), all);
    // STX stands alone: a pause follows it.
    const auto &transcript = terminal.transcript();
    QVERIFY(transcript.at(1).timeUs - transcript.at(0).timeUs >= config.uploadPauseMs * 1000);
    QCOMPARE(terminal.records(), records);
}

void tst_QvtTerminal::uploadHeldAfterStx()
{
    auto config = quickConfig();
    config.holdAfterStx = true;
    QvtTerminal terminal(config);
    terminal.setRecords({"A", "B"});
    Client client(terminal.slavePath());

    QVERIFY(terminal.startUpload());
    QCOMPARE(client.waitFor(1), stx);
    QVERIFY(terminal.isUploadHeld());
    // Unheld, the first record would follow the STX after uploadPauseMs (20 here): five
    // times that shows it waits, and is all this shows.
    QCOMPARE(client.collect(5 * config.uploadPauseMs), QByteArray());

    terminal.releaseUpload();
    QVERIFY(!terminal.isUploadHeld());
    const QByteArray rest = "A\r\nB\r\n" + soh;
    QCOMPARE(client.waitFor(rest.size()), rest);
    QTRY_VERIFY(!terminal.isUploading());
}

void tst_QvtTerminal::uploadWaitsForAReaderThatFallsBehind()
{
    auto config = quickConfig();
    config.uploadChunkGapMs = 0;
    config.uploadChunkRecords = 64;
    QvtTerminal terminal(config);
    QList<QByteArray> records;
    QByteArray expected = stx;
    for (int i = 0; i < config.memoryRecords; ++i) {
        records.append(QByteArray::number(1000000000000000 + i));
        expected += records.constLast() + "\r\n";
    }
    expected += soh;
    terminal.setRecords(records);
    QSignalSpy finished(&terminal, &QvtTerminal::uploadFinished);
    Client client(terminal.slavePath());

    QVERIFY(terminal.startUpload());
    // Far more than the pty holds at once: the rest goes as the reader makes room.
    QCOMPARE(client.waitFor(expected.size(), 20000), expected);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(terminal.bytesSent(), expected);
}

void tst_QvtTerminal::recordFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("atRecord");
    QTest::addColumn<int>("recordCount");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QList<QByteArray>>("stored");
    QTest::addColumn<bool>("listOpen");

    QTest::newRow("ACK of record 2 dropped") << Fault::DropAck << 2 << 3 << QByteArray("\x06\x06")
                                             << QList<QByteArray>{"R1", "R2", "R3"} << true;
    QTest::newRow("EOT after record 2") << Fault::EotAfter << 2 << 2 << QByteArray("\x06\x04")
                                        << QList<QByteArray>{"R1", "R2"} << false;
    QTest::newRow("ENQ at record 2")
        << Fault::EnqAt << 2 << 2 << QByteArray("\x06\x05") << QList<QByteArray>{"R1"} << false;
    QTest::newRow("a fault fires once")
        << Fault::EnqAt << 1 << 2 << QByteArray("\x05\x06") << QList<QByteArray>{"R2"} << true;
}

void tst_QvtTerminal::recordFaults()
{
    QFETCH(Fault, fault);
    QFETCH(int, atRecord);
    QFETCH(int, recordCount);
    QFETCH(QByteArray, replies);
    QFETCH(QList<QByteArray>, stored);
    QFETCH(bool, listOpen);

    QvtTerminal terminal(quickConfig());
    terminal.setFault(fault, atRecord);
    Client client(terminal.slavePath());

    QList<QByteArray> records;
    for (int i = 1; i <= recordCount; ++i)
        records.append("R" + QByteArray::number(i));
    writeRecords(client, terminal, records);

    // Unpaced, a reply is written as the record is taken: what was sent is final.
    QCOMPARE(terminal.bytesSent(), replies);
    QCOMPARE(client.waitFor(replies.size()), replies);
    QCOMPARE(terminal.records(), stored);
    QCOMPARE(terminal.isListOpen(), listOpen);
    QCOMPARE(terminal.fault(fault), 0);
}

void tst_QvtTerminal::pullsTheCable_data()
{
    QTest::addColumn<bool>("onDemand");

    QTest::newRow("after record 2") << false;
    QTest::newRow("on demand") << true;
}

void tst_QvtTerminal::pullsTheCable()
{
    QFETCH(bool, onDemand);

    QvtTerminal terminal(quickConfig());
    if (!onDemand)
        terminal.setFault(Fault::PullCable, 2);
    QSignalSpy pulled(&terminal, &QvtTerminal::cablePulled);
    Client client(terminal.slavePath());

    writeRecords(client, terminal, {"R1", "R2"});
    if (onDemand)
        terminal.pullCable();

    QCOMPARE(pulled.count(), 1);
    QVERIFY(!terminal.isOpen());
    QCOMPARE(terminal.records(), (QList<QByteArray>{"R1", "R2"}));
    QCOMPARE(terminal.bytesSent(), onDemand ? QByteArray("\x06\x06") : QByteArray(ack));
    QTRY_VERIFY(client.hungUp());

    // Nothing more goes out, and nothing breaks when asked to.
    terminal.sendCode(QvtCode::ack);
    QVERIFY(!terminal.startUpload());
    QCOMPARE(terminal.bytesSent(), onDemand ? QByteArray("\x06\x06") : QByteArray(ack));
}

void tst_QvtTerminal::sendsLineFaultsOnDemand_data()
{
    QTest::addColumn<int>("code"); // -1: noise
    QTest::addColumn<int>("length");

    QTest::newRow("noise") << -1 << 64;
    QTest::newRow("lone ACK") << int(QvtCode::ack) << 1;
    QTest::newRow("lone ENQ") << int(QvtCode::enq) << 1;
    QTest::newRow("lone EOT") << int(QvtCode::eot) << 1;
    QTest::newRow("lone STX") << int(QvtCode::stx) << 1;
    QTest::newRow("lone SOH") << int(QvtCode::soh) << 1;
}

void tst_QvtTerminal::sendsLineFaultsOnDemand()
{
    QFETCH(int, code);
    QFETCH(int, length);

    QvtTerminal terminal(quickConfig());
    Client client(terminal.slavePath());
    if (code < 0)
        terminal.sendNoise(length);
    else
        terminal.sendCode(char(code));

    const QByteArray received = client.waitFor(length);
    QCOMPARE(received.size(), length);
    QCOMPARE(terminal.bytesSent(), received);
    QCOMPARE(terminal.transcript().size(), 1); // one write
    if (code >= 0) {
        QCOMPARE(received, QByteArray(1, char(code)));
    } else {
        for (const char byte : received)
            QVERIFY2(quint8(byte) > QvtCode::ack, "noise holds no code of the link");
    }
}

void tst_QvtTerminal::pacesTheLineAtItsBaudRate()
{
    auto config = quickConfig();
    config.baud = 300; // a character every 33.3 ms
    const qint64 characterUs = 33333;
    QvtTerminal terminal(config);
    Client client(terminal.slavePath());

    // Two writes within two character times of each other are one record.
    client.write("AB");
    QVERIFY(QTest::qWaitFor([&] { return !terminal.transcript().isEmpty(); }));
    client.write("CD");
    QCOMPARE(client.waitFor(1), ack);
    QCOMPARE(terminal.programWrites(), QList<QByteArray>{"ABCD"});
    const auto received = writesTo(terminal, Direction::FromProgram);
    QCOMPARE(received.join(), QByteArray("ABCD"));
    // The ACK goes once the record's gap has passed and its own character is through.
    const qint64 replyAfterUs =
        terminal.transcript().constLast().timeUs - terminal.transcript().at(0).timeUs;
    QVERIFY2(replyAfterUs >= 3 * characterUs, QByteArray::number(replyAfterUs));

    // After the reply, the next write is a record of its own.
    client.write("EF");
    QCOMPARE(client.waitFor(1), ack);
    QCOMPARE(terminal.programWrites(), (QList<QByteArray>{"ABCD", "EF"}));

    // Sent bytes leave one character time apart.
    terminal.clearTranscript();
    terminal.setRecords({"XY"});
    QSignalSpy finished(&terminal, &QvtTerminal::uploadFinished);
    QVERIFY(terminal.startUpload());
    const QByteArray upload = stx + "XY\r\n" + soh;
    QCOMPARE(client.waitFor(upload.size()), upload);
    QTRY_COMPARE(finished.count(), 1);
    const auto &transcript = terminal.transcript();
    const qint64 spanUs = transcript.constLast().timeUs - transcript.constFirst().timeUs;
    QVERIFY2(spanUs >= config.uploadPauseMs * 1000 + 5 * characterUs - 1000,
             QByteArray::number(spanUs));
}

void tst_QvtTerminal::mapsAPortNumberToItsLine_data()
{
    QTest::addColumn<QString>("previous");

    QTest::newRow("unmapped port") << QString();
    QTest::newRow("port mapped elsewhere") << QStringLiteral("/dev/ttyUSB0");
}

void tst_QvtTerminal::mapsAPortNumberToItsLine()
{
    QFETCH(QString, previous);

    TestSettings settings;
    if (!previous.isEmpty())
        settings.mapPort(4, previous);

    QString slave;
    {
        QvtTerminal terminal(quickConfig());
        slave = terminal.slavePath();
        QVERIFY(terminal.mapToPort(4));
        QCOMPARE(settings.store()->value("Ports/COM4").toString(), slave);
        QVERIFY(!settings.store()->contains("Ports/COM3"));
    }
    // Once the terminal is gone, the store is as it was.
    QCOMPARE(settings.store()->value("Ports/COM4").toString(), previous);
    QCOMPARE(settings.store()->contains("Ports/COM4"), !previous.isEmpty());
}

// Another program changes the map while the simulator runs, in the same moment as the
// simulator's own change and to an entry of the same size, as many programs starting and
// ending at once do. When the simulator's mapping ends, that change stays.
void tst_QvtTerminal::mappingEndsWithoutLosingAnotherProgramsChange()
{
    TestSettings settings;
    settings.mapPort(12, QStringLiteral("tcp://127.0.0.1:4001"));
    const QString storePath = settings.store()->fileName();
    QvtTerminal terminal(quickConfig());
    QVERIFY(terminal.mapToPort(4));
    {
        const PortMapFile::Lock lock(storePath);
        QVERIFY(lock.held());
        QVERIFY(PortMapFile::changeInTheSameMoment(storePath, "tcp://127.0.0.1:4001",
                                                   "tcp://127.0.0.1:4002"));
    }
    terminal.unmapPort();
    QCOMPARE(PortMapFile::entries(storePath),
             (QHash<QString, QString>{{"COM12", "tcp://127.0.0.1:4002"}}));
}

QTEST_GUILESS_MAIN(tst_QvtTerminal)
#include "tst_qvtterminal.moc"
