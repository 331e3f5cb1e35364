/*
 * Turns the port's traffic into text lines and keeps them in memory until a single-shot timer puts
 * them on disk in one write. attach wires the port's write and read signals to logSent and
 * logReceived, or to lambdas that add the port name. Every path, logNote included, ends in
 * writeLine, which stamps and formats the line and starts the timer if it is idle. Until open
 * succeeds, lines are dropped. The first failed write is kept in m_failure and reported once, and
 * nothing is logged after it.
 */
#include "TrafficLog.h"

#include "Protocol.h"
#include "WholeWrite.h"
#include "serial/SerialPort.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// How long a line may wait in memory before it goes to disk.
constexpr int flushDelayMs = 250;

// Both directions, like the note's label, are nine characters wide, so the text of every line
// starts in the same column.
constexpr char sentDirection[] = "PC -> QVT";
constexpr char receivedDirection[] = "QVT -> PC";

// Gives a name for each terminal code, or nullptr for any other byte, which shownBytes then shows
// as a character or in hex.
const char *codeName(char byte)
{
    switch (byte) {
    case Protocol::endMarker:
        return "<NUL>";
    case Protocol::soh:
        return "<SOH>";
    case Protocol::stx:
        return "<STX>";
    case Protocol::eot:
        return "<EOT>";
    case Protocol::enq:
        return "<ENQ>";
    case Protocol::ack:
        return "<ACK>";
    case Protocol::cr:
        return "<CR>";
    case Protocol::lf:
        return "<LF>";
    default:
        return nullptr;
    }
}

} // namespace

TrafficLog::TrafficLog(QObject *parent) : QObject(parent)
{
    // The timer is not restarted by later lines, so a steady stream still reaches disk at most
    // flushDelayMs after the first line that waits.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(flushDelayMs);
    m_flushTimer.callOnTimeout(this, &TrafficLog::flush);
}

TrafficLog::~TrafficLog()
{
    flush();
}

Result<> TrafficLog::open(const QString &path)
{
    const auto refused = [&path](const QString &reason) {
        return Failure(
            FailureKind::LogNotWritten,
            QStringLiteral("The traffic log \"%1\" could not be opened: %2.").arg(path, reason));
    };
    const QFileInfo info(path);
    // A path that does not exist yet passes both checks and is created by the open below.
    if (info.isDir())
        return refused(QStringLiteral("it is a folder, not a file"));
    if (info.exists() && !info.isFile())
        return refused(QStringLiteral("it is not a regular file"));
    m_file.setFileName(path);
    // Lines wait in m_pending instead of QFile's buffer, whose failed flush tells no
    // reason.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return refused(m_file.errorString());
    return {};
}

void TrafficLog::attach(SerialPort &port, const QByteArray &portName)
{
    // Without a name, the plain slots serve. With one, each lambda holds its own copy of portName.
    // Attaching the same port twice connects it twice, and then each of its lines is logged twice.
    if (portName.isEmpty()) {
        connect(&port, &SerialPort::bytesWritten, this, &TrafficLog::logSent);
        connect(&port, &SerialPort::bytesRead, this, &TrafficLog::logReceived);
        return;
    }
    connect(&port, &SerialPort::bytesWritten, this, [this, portName](const QByteArray &bytes) {
        writeLine(sentDirection, bytes, portName);
    });
    connect(&port, &SerialPort::bytesRead, this, [this, portName](const QByteArray &bytes) {
        writeLine(receivedDirection, bytes, portName);
    });
}

void TrafficLog::logSent(const QByteArray &bytes)
{
    writeLine(sentDirection, bytes);
}

void TrafficLog::logReceived(const QByteArray &bytes)
{
    writeLine(receivedDirection, bytes);
}

void TrafficLog::logNote(const QByteArray &text)
{
    writeLine("Note     ", text);
}

QByteArray TrafficLog::shownBytes(const QByteArray &bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(bytes.size() + 8);
    for (const char byte : bytes) {
        // The value is unsigned, so a byte of 0x80 or more compares as 128 to 255 and indexes hex
        // from 0 to 15 instead of going negative.
        const auto value = static_cast<unsigned char>(byte);
        // A named code wins over the hex form, even below 0x20. A byte 0xE9 that is none of them
        // gives 0xE9 >> 4 = 14 and 0xE9 & 0x0F = 9, so it is shown as "<xE9>".
        if (const char *name = codeName(byte)) {
            text += name;
        } else if (value < 0x20 || value >= 0x7F) {
            text += "<x";
            text += hex[value >> 4];
            text += hex[value & 0x0F];
            text += '>';
        } else {
            text += byte;
        }
    }
    return text;
}

void TrafficLog::writeLine(const char *direction, const QByteArray &bytes,
                           const QByteArray &portName)
{
    // After a failure nothing more is kept: it would only pile up in memory.
    if (!m_file.isOpen() || m_failure)
        return;
    // The date and time to the second are formatted once a second, not once a line: a
    // record goes out and its reply comes back many times a second.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // m_stampSecond starts at -1, so the first line always formats. For nowMs = 5007 the second is
    // 5 and the milliseconds are 7, written as ".007" after the cached local time of second 5.
    if (nowMs / 1000 != m_stampSecond) {
        m_stampSecond = nowMs / 1000;
        m_stampPrefix = QDateTime::fromMSecsSinceEpoch(m_stampSecond * 1000)
                            .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                            .toLatin1();
    }
    QByteArray line = m_stampPrefix;
    line += '.';
    line += QByteArray::number(nowMs % 1000).rightJustified(3, '0');
    line += "  ";
    if (!portName.isEmpty()) {
        line += portName;
        line += "  ";
    }
    line += direction;
    line += "  ";
    line += shownBytes(bytes);
    line += '\n';
    // Only the first line after a flush starts the timer, so every line that comes within
    // flushDelayMs of it goes out in the same write.
    m_pending += line;
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void TrafficLog::flush()
{
    if (!m_file.isOpen() || m_failure)
        return;
    // The failure writeWhole returns is not kept: noteFailure reads the reason from the file's
    // error string, which writeWhole leaves set. The pending lines are dropped either way and are
    // not retried.
    if (!writeWhole(m_file, m_pending, FailureKind::LogNotWritten))
        noteFailure();
    m_pending.clear();
}

void TrafficLog::noteFailure()
{
    if (m_failure)
        return;
    m_failure = Failure(FailureKind::LogNotWritten,
                        QStringLiteral("The traffic log \"%1\" could not be written: %2.")
                            .arg(m_file.fileName(), m_file.errorString()));
    emit writeFailed(m_failure->message());
}
