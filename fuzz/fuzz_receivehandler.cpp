// Any sequence of what a terminal can do to the list transfer: chunks of bytes, line
// errors, and the user's Download List and Clear in between, with messages acknowledged
// whenever the user would. The real transfer runs in process with no window and no
// port: a face that records what it is told and a link that takes what the download
// writes. It must never crash or hang, every change of mode must be one the transfer's
// table allows, and its mode with the record count must always be one of the transfer
// states the program knows:
//   Idle                 any record count
//   Uploading            record count not 0
//   Downloading          only while a download runs
// and the face always shows the mode the state holds.
//
// Besides, the input's bytes (less the end code) are taken as the records of one upload
// and that upload is cut into reads at places the input picks: however it is cut, the
// list captured must be the same, the records after the last start code, and the
// transfer must be back at rest.
//
// Input: a sequence of operations, one leading byte each (see Op), with their
// arguments after it. An operation whose leading byte has its top bit set comes while
// a message is shown, before the user acknowledges it. Whatever the bytes, every input
// ends with the transfer back at rest: running downloads are ended the way a terminal
// would end them.

#include "base/AppSettings.h"
#include "serial/TerminalLink.h"
#include "transfer/ListTransfer.h"
#include "transfer/Protocol.h"
#include "transfer/TransferState.h"
#include "transfer/TransferView.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>

namespace {

// An input that has not settled by then hangs the transfer: that is a finding too.
constexpr int inputDeadlineMs = 20000;

// QVT_FUZZ_TRACE=1 prints every step and message, for reading what a kept input does.
const bool tracing = qEnvironmentVariableIntValue("QVT_FUZZ_TRACE") != 0;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_receivehandler: %s\n", what);
    std::abort();
}

constexpr std::array<LineError, 7> lineErrors = {LineError::Break,
                                                 LineError::Framing,
                                                 LineError::Overrun,
                                                 LineError::Parity,
                                                 LineError::ReceiveOverflow,
                                                 LineError::TransmitFull,
                                                 LineError::ConfigurationLost};

// The list files a Download List can be given: a few records, none, or rejected ones.
const std::array<QByteArray, 8> listFiles = {
    QByteArray(""),
    QByteArray("0001\r\n"),
    QByteArray("0001\r\n0002\r\n"),
    QByteArray("0001,0002,0003\r\n"),
    QByteArray("A\r\nBB\r\nCCC\r\nDDDD\r\n"),
    QByteArray("0123456789ABCDEF\r\n1\r\n2\r\n3\r\n4\r\n"),
    QByteArray("0001\r\n0123456789ABCDEFG\r\n"),
    QByteArray("0001\r\n\r\n0003\r\n"),
};

// The reply codes; a generated chunk ends in one of them more often than chance would.
constexpr std::array<char, 5> replyCodes = {Protocol::soh, Protocol::stx, Protocol::eot,
                                            Protocol::enq, Protocol::ack};

// Reads the input front to back; past its end every read is 0.
class InputReader
{
public:
    explicit InputReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    bool atEnd() const { return m_pos >= m_bytes.size(); }
    uint8_t peek() const { return atEnd() ? 0 : m_bytes[m_pos]; }
    uint8_t take() { return atEnd() ? 0 : m_bytes[m_pos++]; }
    QByteArray take(size_t n)
    {
        n = std::min(n, m_bytes.size() - m_pos);
        QByteArray bytes(reinterpret_cast<const char *>(m_bytes.data() + m_pos), qsizetype(n));
        m_pos += n;
        return bytes;
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
};

// One operation. The leading byte's top bit asks for a chunk or line error to come
// while a message is shown; its low bits pick the kind.
struct Op
{
    enum class Kind
    {
        Chunk,     // bytes from the terminal, as one read
        LineError, // one of the line errors
        Download,  // the user clicks Download List, if it is enabled
        Clear,     // the user clicks Clear, if it is enabled
        Pause,     // nothing: the event loop (and a running download) goes on
    };
    Kind kind = Kind::Pause;
    bool whileMessageShown = false;
    QByteArray chunk;
    std::size_t lineError = 0;
    std::size_t listFile = 0;
};

Op readOp(InputReader &in)
{
    const uint8_t lead = in.take();
    Op op;
    op.whileMessageShown = (lead & 0x80) != 0;
    const int kind = (lead & 0x7F) % 16;
    if (kind < 10) {
        op.kind = Op::Kind::Chunk;
        // Short chunks, and most of them closed by a reply code.
        op.chunk = in.take(in.take() % 24u);
        if (kind < int(replyCodes.size()))
            op.chunk.append(replyCodes[static_cast<std::size_t>(kind)]);
        if (op.chunk.isEmpty())
            op.chunk.append(Protocol::ack);
    } else if (kind < 12) {
        op.kind = Op::Kind::LineError;
        op.lineError = in.take() % lineErrors.size();
    } else if (kind < 14) {
        op.kind = Op::Kind::Download;
        op.listFile = in.take() % listFiles.size();
    } else if (kind == 14) {
        op.kind = Op::Kind::Clear;
    }
    return op;
}

// What the download writes goes nowhere: the terminal's side is the input.
class NullLink : public TerminalLink
{
public:
    bool isOpen() const override { return true; }
    Result<> write(const QByteArray &bytes) override
    {
        m_bytesSent += bytes.size();
        return {};
    }

private:
    qsizetype m_bytesSent = 0;
};

// Everything that lives for the whole run: the application and the list files.
struct Fixture
{
    Fixture()
    {
        static int argc = 1;
        static char name[] = "fuzz_receivehandler";
        static char *argv[] = {name, nullptr};
        // The settings store and the kept uploads in a scratch folder, and no upload kept:
        // a copy on disk for every capture would only slow the fuzzing down.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(files.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(files.filePath(QStringLiteral("data"))));
        app = std::make_unique<QCoreApplication>(argc, argv);
        AppSettings::open()->setValue(QStringLiteral("Received/Keep"), 0);
        for (std::size_t i = 0; i < listFiles.size(); ++i) {
            QFile file(files.filePath(QStringLiteral("list%1.txt").arg(i)));
            if (!file.open(QIODevice::WriteOnly) || file.write(listFiles[i]) != listFiles[i].size())
                fail("cannot write the list files");
            listPaths[i] = file.fileName();
        }
    }

    QTemporaryDir files;
    std::unique_ptr<QCoreApplication> app;
    std::array<QString, listFiles.size()> listPaths;
};

// Made once and never destroyed: at exit Qt's own globals go first.
Fixture &fixture()
{
    static Fixture *const instance = new Fixture;
    return *instance;
}

// Runs one input, from rest back to rest, as the face of a transfer of its own.
class Session : public QObject, private TransferView
{
public:
    Session(const Fixture &fixture, std::span<const uint8_t> input)
        : m_fixture(fixture), m_in(input)
    {
        connect(&m_transfer, &ListTransfer::downloadEnded, this, [this] { --m_downloadsRunning; });
    }

    void run()
    {
        QTimer ticker;
        ticker.callOnTimeout(this, &Session::tick);
        ticker.start(0);
        m_deadline = QDeadlineTimer(inputDeadlineMs);
        m_done.exec();
        checkState();
    }

private:
    // TransferView. A message stays shown while the steps that come meanwhile run;
    // the user's clicks cannot reach the commands behind it. Then the user closes it.
    void showMessage(const QString &text, MessageKind, MessageClosed closed) override
    {
        if (tracing)
            std::fprintf(stderr, "  message: %s\n", qPrintable(text));
        ++m_messagesShown;
        while ((m_in.peek() & 0x80) != 0 && !m_in.atEnd()) {
            const Op op = readOp(m_in);
            if (op.kind != Op::Kind::Chunk && op.kind != Op::Kind::LineError)
                continue;
            perform(op);
            checkState();
        }
        --m_messagesShown;
        closed();
    }
    void showMode(TransferMode mode) override
    {
        if (!TransferState::allowed(m_shownMode, mode))
            fail("a change of mode the transfer's table does not allow");
        m_shownMode = mode;
    }
    void blinkIndicator() override { m_indicatorShown = !m_indicatorShown; }
    void setCommandsEnabled(bool enabled) override { m_commandsEnabled = enabled; }
    void showPortClosed() override { fail("the port was closed, which no input does"); }
    void clearDisplay() override {}
    void appendToDisplay(QByteArrayView) override {}
    void truncateDisplay(qsizetype) override {}

    void tick()
    {
        if (m_deadline.hasExpired())
            fail("the transfer did not come to rest: a hang");
        checkState();
        if (!m_in.atEnd()) {
            perform(readOp(m_in));
            return;
        }
        windDown();
    }

    void perform(const Op &op)
    {
        if (tracing) {
            static constexpr const char *kinds[] = {"chunk", "line error", "Download List", "Clear",
                                                    "pause"};
            std::fprintf(stderr, "%s%s %s | recordsLeft %d mode %d display %lld\n",
                         m_messagesShown > 0 ? "  (message shown) " : "", kinds[int(op.kind)],
                         op.chunk.toHex(' ').constData(), state().recordsLeft(),
                         int(state().mode()),
                         static_cast<long long>(m_transfer.displayText().size()));
        }
        switch (op.kind) {
        case Op::Kind::Chunk:
            m_transfer.handleReceived(op.chunk);
            break;
        case Op::Kind::LineError:
            m_transfer.handleLineError(lineErrors[op.lineError]);
            break;
        case Op::Kind::Download:
            if (!m_commandsEnabled)
                break;
            ++m_downloadsRunning;
            m_transfer.download(m_fixture.listPaths[op.listFile]);
            break;
        case Op::Kind::Clear:
            if (!m_commandsEnabled)
                break;
            // The transfer's own Clear, the window's, so that a fault in it is found here.
            m_transfer.clear();
            break;
        case Op::Kind::Pause:
            break;
        }
    }

    // With the input used up, a download still waiting is ended as a terminal would end
    // it: an open upload is closed, then the memory-full reply stops every download loop.
    // A download whose count has run out ends as soon as nothing stands on top of it.
    void windDown()
    {
        if (m_downloadsRunning == 0) {
            m_done.quit();
            return;
        }
        const bool uploading = state().mode() == TransferMode::Uploading;
        if (!uploading && state().recordsLeft() <= 0)
            return;
        Op op;
        op.kind = Op::Kind::Chunk;
        op.chunk = QByteArray(1, uploading ? Protocol::soh : Protocol::enq);
        perform(op);
    }

    const TransferState &state() const { return m_transfer.state(); }

    void checkState() const
    {
        if (m_shownMode != state().mode())
            fail("the face shows another mode than the transfer is in");
        switch (state().mode()) {
        case TransferMode::Idle:
            return;
        case TransferMode::Uploading:
            if (state().recordsLeft() == 0)
                fail("uploading with recordsLeft 0");
            return;
        case TransferMode::Downloading:
            // Between the last acknowledgement and the end of the loop recordsLeft is
            // already 0 or below; the loop notices on its next pass.
            if (m_downloadsRunning == 0)
                fail("the mode says downloading, but no download runs");
            return;
        }
        fail("a mode of no transfer state");
    }

    const Fixture &m_fixture;
    InputReader m_in;
    QEventLoop m_done;
    QDeadlineTimer m_deadline;

    NullLink m_link;
    ListTransfer m_transfer{m_link, *this};

    TransferMode m_shownMode = TransferMode::Idle;
    bool m_indicatorShown = true;
    bool m_commandsEnabled = true;
    int m_messagesShown = 0;
    int m_downloadsRunning = 0;
};

// One upload, read as the reads given, by a transfer of its own whose messages are
// closed at once; the list it captured.
class UploadReader : private TransferView
{
public:
    QByteArray capture(const QList<QByteArray> &reads)
    {
        NullLink link;
        ListTransfer transfer(link, *this);
        for (const QByteArray &read : reads)
            transfer.handleReceived(read);
        if (transfer.state().mode() != TransferMode::Idle || transfer.state().recordsLeft() != 0)
            fail("an upload read in pieces did not end");
        return transfer.displayText();
    }

private:
    void showMessage(const QString &, MessageKind, MessageClosed closed) override { closed(); }
    void showMode(TransferMode) override {}
    void blinkIndicator() override {}
    void setCommandsEnabled(bool) override {}
    void showPortClosed() override { fail("the port was closed, which no input does"); }
    void clearDisplay() override {}
    void appendToDisplay(QByteArrayView) override {}
    void truncateDisplay(qsizetype) override {}
};

// The same upload cut into reads anywhere gives the same list.
void checkUploadInPieces(std::span<const uint8_t> input)
{
    QByteArray records;
    for (const uint8_t byte : input) {
        if (char(byte) != Protocol::soh)
            records += char(byte);
    }
    const QByteArray upload = QByteArray(1, Protocol::stx) + records + "\r\n" + Protocol::soh;
    // What follows the last start code, its trailer cut.
    const QByteArray expected = records.sliced(records.lastIndexOf(Protocol::stx) + 1);

    UploadReader reader;
    if (reader.capture({upload}) != expected)
        fail("an upload read whole captured something else than its records");

    std::seed_seq seeds(upload.begin(), upload.end());
    std::minstd_rand cuts(seeds);
    QList<QByteArray> reads;
    for (qsizetype from = 0; from < upload.size();) {
        const qsizetype length =
            std::min(upload.size() - from,
                     qsizetype(1 + cuts() % std::max<qsizetype>(1, upload.size() / 3)));
        reads += upload.sliced(from, length);
        from += length;
    }
    if (reader.capture(reads) != expected)
        fail("an upload cut into other reads captured another list");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Long inputs only repeat what short ones do, more slowly.
    constexpr size_t longestInput = 512;
    const std::span<const uint8_t> input(data, std::min(size, longestInput));
    Session session(fixture(), input);
    session.run();
    checkUploadInPieces(input);
    return 0;
}
