#include "TrafficLog.h"

#include "Protocol.h"
#include "serial/SerialPort.h"

#include <QDateTime>

namespace {

// How long a line may wait in memory before it goes to disk.
constexpr int flushDelayMs = 250;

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
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(flushDelayMs);
    m_flushTimer.callOnTimeout(this, &TrafficLog::flush);
}

TrafficLog::~TrafficLog()
{
    flush();
}

QString TrafficLog::open(const QString &path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return m_file.errorString();
    return {};
}

void TrafficLog::attach(SerialPort &port)
{
    connect(&port, &SerialPort::bytesWritten, this, &TrafficLog::logSent);
    connect(&port, &SerialPort::bytesRead, this, &TrafficLog::logReceived);
}

void TrafficLog::logSent(const QByteArray &bytes)
{
    writeLine("PC -> QVT", bytes);
}

void TrafficLog::logReceived(const QByteArray &bytes)
{
    writeLine("QVT -> PC", bytes);
}

QString TrafficLog::shown(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (const char *name = codeName(byte))
            text += QLatin1String(name);
        else if (value < 0x20 || value >= 0x7F)
            text += QStringLiteral("<x%1>")
                        .arg(value, 2, 16, QLatin1Char('0'))
                        .toUpper()
                        .replace(QLatin1String("<X"), QLatin1String("<x"));
        else
            text += QLatin1Char(byte);
    }
    return text;
}

void TrafficLog::writeLine(const char *direction, const QByteArray &bytes)
{
    if (!m_file.isOpen())
        return;
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    m_file.write(
        QStringLiteral("%1  %2  %3\n").arg(stamp, QLatin1String(direction), shown(bytes)).toUtf8());
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void TrafficLog::flush()
{
    if (m_file.isOpen())
        m_file.flush();
}
