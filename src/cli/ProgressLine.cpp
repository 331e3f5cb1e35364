/*
 * Draws send progress on the standard error. A caller polls update() with the acknowledged count.
 * On a terminal one line is redrawn in place, at most every redrawMs, except for the final count.
 * Elsewhere a new line is printed each time another quarter of the total is passed. finish() ends
 * an open redrawn line, so that messages start on a line of their own. text() builds the line from
 * the count, the total and the time since construction.
 */
#include "ProgressLine.h"

#include <cstdio>

namespace {

constexpr int barWidth = 30;
// A terminal is redrawn at most this often: more would cost the transfer, not help.
constexpr qint64 redrawMs = 100;

} // namespace

ProgressLine::ProgressLine(qint64 total, bool onTerminal) : m_total(total), m_onTerminal(onTerminal)
{
    m_clock.start();
}

QString ProgressLine::text(qint64 acknowledged, qint64 total, qint64 elapsedMs)
{
    // Counts are clamped to 0..total; a total of 0 shows a full bar and 0/0.
    const qint64 done = total > 0 ? qBound<qint64>(0, acknowledged, total) : 0;
    const int filled = total > 0 ? int(done * barWidth / total) : barWidth;
    QString line =
        QStringLiteral("[%1%2] %3/%4 records")
            .arg(QString(filled, QLatin1Char('#')), QString(barWidth - filled, QLatin1Char(' ')))
            .arg(done)
            .arg(total);
    if (done > 0 && elapsedMs > 0) {
        // Example: 120 of 2400 done after 1500 ms gives 80/s, and 2280 / 80 = 28.5, which rounds
        // to 29 s left. With nothing done yet, no rate is shown.
        const double perSecond = double(done) * 1000.0 / double(elapsedMs);
        const qint64 secondsLeft = qRound64(double(total - done) / perSecond);
        line += QStringLiteral("  %1/s  %2 s left").arg(qRound64(perSecond)).arg(secondsLeft);
    }
    return line;
}

void ProgressLine::update(qint64 acknowledged)
{
    // An unchanged count never redraws, even after redrawMs.
    if (acknowledged == m_lastAcknowledged)
        return;
    const qint64 now = m_clock.elapsed();
    if (m_onTerminal) {
        // The final count is always drawn, so the line never stops short of the total.
        const bool last = acknowledged >= m_total;
        if (!last && m_lastDrawnMs >= 0 && now - m_lastDrawnMs < redrawMs)
            return;
        m_lastDrawnMs = now;
        m_lastAcknowledged = acknowledged;
        // Back to the line's start, the line, then clear what a longer line left behind.
        std::fprintf(stderr, "\r%s\033[K", qPrintable(text(acknowledged, m_total, now)));
        std::fflush(stderr);
        m_lineOpen = true;
        return;
    }
    m_lastAcknowledged = acknowledged;
    // Example: 2400 records and 1300 acknowledged gives quarter 2; lines print when 1, 2, 3 and 4
    // are first reached. A total of 0 goes straight to 4.
    const int quarter = m_total > 0 ? int(acknowledged * 4 / m_total) : 4;
    if (quarter <= m_lastQuarter)
        return;
    m_lastQuarter = quarter;
    std::fprintf(stderr, "%s\n", qPrintable(text(acknowledged, m_total, now)));
    std::fflush(stderr);
}

void ProgressLine::finish()
{
    // Calling finish() twice, or with nothing drawn, prints nothing.
    if (!m_lineOpen)
        return;
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    m_lineOpen = false;
}
