// Any sequence of what a terminal can do to the window: chunks of bytes on a real pty,
// line errors counted by the serial port control, and the user's Download List and
// Clear in between. The window (offscreen) must never crash, and recordsLeft with the
// indicator caption must always be one of the transfer states the program knows:
//   Idle, Stalled, Idle-nonzero  caption ""                   any recordsLeft
//   Uploading                    "Uploading......"            recordsLeft not 0
//   Downloading                  "Downloading......"          only while a download runs
// Message boxes are answered with OK as soon as they open; an input can ask for
// chunks and line errors to arrive while a box is still open, as they may on a line.
//
// Input: a sequence of operations, one leading byte each (see Op), with their
// arguments after it. Whatever the bytes, every input ends with the window back at
// rest: running downloads are ended the way a terminal would end them.

#include "MessageBoxWatcher.h"
#include "PtyPair.h"
#include "TestSettings.h"

#include "app/DisplayTextBox.h"
#include "app/LineEventCounters.h"
#include "app/SerialPortControl.h"
#include "app/frmQVTDownloadList.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace {

constexpr int portNumber = 7;
// An input that has not settled by then hangs the window: that is a finding too.
constexpr int inputDeadlineMs = 20000;

// QVT_FUZZ_TRACE=1 prints every step and box, for reading what a kept input does.
const bool tracing = qEnvironmentVariableIntValue("QVT_FUZZ_TRACE") != 0;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_receivehandler: %s\n", what);
    std::abort();
}

// Line-error counts as a driver would keep them; the input raises them.
class CountersByInput : public LineEventCounters
{
public:
    explicit CountersByInput(std::shared_ptr<Counts> counts) : m_counts(std::move(counts)) {}
    std::optional<Counts> read(int) override { return *m_counts; }

private:
    std::shared_ptr<Counts> m_counts;
};

using CountField = quint64 LineEventCounters::Counts::*;
constexpr std::array<CountField, 5> lineCounters = {
    &LineEventCounters::Counts::brk, &LineEventCounters::Counts::frame,
    &LineEventCounters::Counts::overrun, &LineEventCounters::Counts::bufferOverrun,
    &LineEventCounters::Counts::parity};

const QStringList lineErrorMessages = {QStringLiteral("A Break was received"),
                                       QStringLiteral("Framing error"), QStringLiteral("Data lost"),
                                       QStringLiteral("Receive buffer overflow"),
                                       QStringLiteral("Parity error")};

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
constexpr std::array<char, 5> replyCodes = {0x01, 0x02, 0x04, 0x05, 0x06};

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
// while a message box is open (it waits for the next box); its low bits pick the kind.
struct Op
{
    enum class Kind
    {
        Chunk,     // bytes from the terminal, as one write on the line
        LineError, // one of the five line errors the control counts
        Download,  // the user clicks Download List, if it is enabled
        Clear,     // the user clicks Clear, if it is enabled
        Pause,     // nothing: the event loop (and a running download) goes on
    };
    Kind kind = Kind::Pause;
    bool whileBoxOpen = false;
    QByteArray chunk;
    int counter = 0;
    int listFile = 0;
};

Op readOp(InputReader &in)
{
    const uint8_t lead = in.take();
    Op op;
    op.whileBoxOpen = (lead & 0x80) != 0;
    const int kind = (lead & 0x7F) % 16;
    if (kind < 10) {
        op.kind = Op::Kind::Chunk;
        // Short chunks, and most of them closed by a reply code.
        op.chunk = in.take(in.take() % 24);
        if (kind < int(replyCodes.size()))
            op.chunk.append(replyCodes[kind]);
        if (op.chunk.isEmpty())
            op.chunk.append(char(0x06));
    } else if (kind < 12) {
        op.kind = Op::Kind::LineError;
        op.counter = in.take() % int(lineCounters.size());
    } else if (kind < 14) {
        op.kind = Op::Kind::Download;
        op.listFile = in.take() % int(listFiles.size());
    } else if (kind == 14) {
        op.kind = Op::Kind::Clear;
    }
    return op;
}

// Everything that lives for the whole run: the application, the scratch settings
// store, the pty behind the port, the list files, and the window with its port open.
// A window costs more to make than most inputs take to run, so each input starts
// from the same window, put back to rest (see Session).
struct Fixture
{
    Fixture()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(dropSizeHintNotes);
        static int argc = 1;
        static char name[] = "fuzz_receivehandler";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        settings = std::make_unique<TestSettings>();
        pty = std::make_unique<PtyPair>(*settings, portNumber);
        for (size_t i = 0; i < listFiles.size(); ++i) {
            QFile file(files.filePath(QStringLiteral("list%1.txt").arg(i)));
            if (!file.open(QIODevice::WriteOnly) || file.write(listFiles[i]) != listFiles[i].size())
                fail("cannot write the list files");
            listPaths[i] = file.fileName();
        }

        window = std::make_unique<frmQVTDownloadList>();
        window->show();
        window->cboPort->setCurrentText(QString::number(portNumber));
        window->btnConnect->click();
        if (!window->MSComm1->PortOpen())
            fail("the window did not open the pty");
        window->MSComm1->setLineEventCounters(std::make_unique<CountersByInput>(counts));
        boxes = std::make_unique<MessageBoxWatcher>();
    }

    // The offscreen platform says this for every box it shows.
    static void dropSizeHintNotes(QtMsgType type, const QMessageLogContext &context,
                                  const QString &message)
    {
        if (message.contains(QLatin1String("propagateSizeHints")))
            return;
        qt_message_output(type, context, message);
    }

    std::unique_ptr<QApplication> app;
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<PtyPair> pty;
    QTemporaryDir files;
    std::array<QString, listFiles.size()> listPaths;
    std::shared_ptr<LineEventCounters::Counts> counts =
        std::make_shared<LineEventCounters::Counts>();
    std::unique_ptr<frmQVTDownloadList> window;
    std::unique_ptr<MessageBoxWatcher> boxes;
};

// Made once and never destroyed: at exit Qt's own globals go first, and a window
// torn down after them would crash.
Fixture &fixture()
{
    static Fixture *const instance = new Fixture;
    return *instance;
}

// Runs one input, from rest back to rest.
class Session : public QObject
{
public:
    Session(Fixture &fixture, std::span<const uint8_t> input)
        : m_fixture(fixture), m_window(*fixture.window), m_in(input)
    {
        putToRest();
        m_window.lblIndicator->installEventFilter(this);
        m_poll = findLinePoll();
        m_fixture.boxes->setActionWhileOpen([this](const RecordedBox &box) {
            // Every line error the control counts is reported in a box of its own.
            if (lineErrorMessages.contains(box.text))
                ++m_lineEventsHandled;
            if (tracing)
                std::fprintf(stderr, "  box: %s\n", qPrintable(box.text));
            // OK closes the box at once, but the code that showed it goes on only once
            // the box is gone; until then nothing else is due.
            if (QWidget *shown = QApplication::activeModalWidget()) {
                ++m_boxesOpen;
                connect(shown, &QObject::destroyed, this, [this] { --m_boxesOpen; });
            }
            runWhileBoxOpen();
        });
    }

    ~Session() override
    {
        m_window.lblIndicator->removeEventFilter(this);
        m_fixture.boxes->setActionWhileOpen({});
    }

    void run()
    {
        QTimer ticker;
        ticker.callOnTimeout(this, &Session::tick);
        ticker.start(0);
        m_deadline = QDeadlineTimer(inputDeadlineMs);
        m_done.exec();
        checkState();
        // Anything a reply posted after the last step still runs here, before the window goes.
        QCoreApplication::processEvents();
    }

private:
    // Idle, with the port open and nothing waiting on the line, as after CONNECT.
    void putToRest()
    {
        m_fixture.pty->readAll();
        m_window.MSComm1->setInBufferCount(0);
        m_window.recordsLeft = 0;
        m_window.deviceReady = false;
        m_window.sendPending = 0;
        m_window.memoryFullSeen = 0;
        m_window.txtFileName.clear();
        m_window.txtDisplay1->setText(QString());
        m_window.lblIndicator->setText(QString());
        m_window.lblIndicator->setVisible(true);
        m_window.ButtonsSetting(true);
        m_fixture.boxes->clear();
    }

    // Runs in whatever event loop is current: the main one, a download's, or a box's.
    void tick()
    {
        if (m_deadline.hasExpired())
            fail("the window did not come to rest: a hang");
        m_fixture.pty->readAll(); // what the window sent: taken, as a terminal would
        if (QApplication::activeModalWidget() || m_boxesOpen > 0 || !settled())
            return; // a box is open (its action runs the input's steps), or a step is under way
        checkState();
        if (!m_in.atEnd()) {
            perform(readOp(m_in));
            return;
        }
        windDown();
    }

    // Steps that came while a box was open, run inside that box's own event loop.
    void runWhileBoxOpen()
    {
        while ((m_in.peek() & 0x80) != 0 && !m_in.atEnd()) {
            const Op op = readOp(m_in);
            if (op.kind != Op::Kind::Chunk && op.kind != Op::Kind::LineError)
                continue; // a modal box keeps the user's clicks out
            perform(op);
            if (!QTest::qWaitFor([this] { return settled(); }, inputDeadlineMs))
                fail("a step while a box was open did not arrive");
            checkState();
        }
    }

    void perform(const Op &op)
    {
        if (tracing) {
            static constexpr const char *kinds[] = {"chunk", "line error", "Download List", "Clear",
                                                    "pause"};
            std::fprintf(stderr, "%s%s %s | recordsLeft %d caption \"%s\" display %lld\n",
                         QApplication::activeModalWidget() ? "  (box open) " : "",
                         kinds[int(op.kind)], op.chunk.toHex(' ').constData(), m_window.recordsLeft,
                         qPrintable(m_window.lblIndicator->text()),
                         static_cast<long long>(m_window.txtDisplay1->textLength()));
        }
        switch (op.kind) {
        case Op::Kind::Chunk:
            m_bytesWritten += op.chunk.size();
            if (m_fixture.pty->write(op.chunk) != op.chunk.size())
                fail("the pty took less than one chunk");
            break;
        case Op::Kind::LineError:
            ++((*m_fixture.counts).*lineCounters[size_t(op.counter)]);
            ++m_lineEventsRaised;
            pollLineCountersNow();
            break;
        case Op::Kind::Download:
            if (!m_window.cmdDownloadList->isEnabled())
                break;
            m_window.txtFileName = m_fixture.listPaths[size_t(op.listFile)];
            // Queued, so that the download's loop (which runs until the terminal answers)
            // does not run inside this step. By the time the click lands a box may have
            // opened, which keeps a user's click out too: then it does not land.
            m_downloadStarting = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_downloadStarting = false;
                    if (QApplication::activeModalWidget() || m_boxesOpen > 0)
                        return;
                    ++m_downloadsRunning;
                    m_window.cmdDownloadList->click();
                    --m_downloadsRunning;
                },
                Qt::QueuedConnection);
            break;
        case Op::Kind::Clear:
            if (m_window.cmdClear1->isEnabled())
                m_window.cmdClear1->click();
            break;
        case Op::Kind::Pause:
            break;
        }
    }

    // With the input used up, a download still waiting is ended as a terminal would end
    // it: an open upload is closed, then the memory-full reply stops every download loop.
    // A loop whose count has run out ends by itself on its next pass.
    void windDown()
    {
        if (m_downloadsRunning == 0) {
            m_done.quit();
            return;
        }
        const bool uploading =
            m_window.lblIndicator->text() == QLatin1String(frmQVTDownloadList::captionUploading);
        if (!uploading && m_window.recordsLeft <= 0)
            return;
        Op op;
        op.kind = Op::Kind::Chunk;
        op.chunk = QByteArray(1, uploading ? char(0x01) : char(0x05));
        perform(op);
    }

    bool settled() const
    {
        return !m_downloadStarting && m_bytesRead >= m_bytesWritten &&
               m_lineEventsHandled >= m_lineEventsRaised;
    }

    // The handler switches the indicator over once per receive event, right after it
    // has read the chunk. Counting what it read there, rather than chunks, allows for a
    // line that hands one write over in two reads.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window.lblIndicator &&
            (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            m_bytesRead += m_window.rxLength;
        return false;
    }

    void checkState()
    {
        const QString caption = m_window.lblIndicator->text();
        const qint32 recordsLeft = m_window.recordsLeft;
        if (caption.isEmpty())
            return;
        if (caption == QLatin1String(frmQVTDownloadList::captionUploading)) {
            if (recordsLeft == 0)
                fail("uploading with recordsLeft 0");
            return;
        }
        if (caption == QLatin1String(frmQVTDownloadList::captionDownloading)) {
            // Between the last acknowledgement and the end of the loop recordsLeft is
            // already 0 or below; the loop notices on its next pass.
            if (m_downloadsRunning == 0)
                fail("the caption says downloading, but no download runs");
            return;
        }
        fail("the indicator shows a caption of no transfer state");
    }

    // The control asks for line-error counts on a timer; this input need not wait for
    // it, so the poll comes now, through the timer's own event.
    QTimer *findLinePoll() const
    {
        const auto timers = m_window.MSComm1->findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
        return timers.size() == 1 ? timers.first() : nullptr;
    }
    void pollLineCountersNow()
    {
        if (!m_poll || !m_poll->isActive())
            return; // the timer comes round by itself
        QTimerEvent event(m_poll->timerId());
        QCoreApplication::sendEvent(m_poll, &event);
    }

    Fixture &m_fixture;
    frmQVTDownloadList &m_window;
    InputReader m_in;
    QTimer *m_poll = nullptr;
    QEventLoop m_done;
    QDeadlineTimer m_deadline;

    qint64 m_bytesWritten = 0;
    qint64 m_bytesRead = 0;
    bool m_downloadStarting = false;
    int m_downloadsRunning = 0;
    int m_boxesOpen = 0;
    int m_lineEventsRaised = 0;
    int m_lineEventsHandled = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Long inputs only repeat what short ones do, more slowly.
    constexpr size_t longestInput = 512;
    Session session(fixture(), std::span<const uint8_t>(data, std::min(size, longestInput)));
    session.run();
    return 0;
}
