#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

// Progress of a list going out, on the standard error. On a terminal one line is
// redrawn in place: records acknowledged of the total, a bar, the rate and the time
// left. Elsewhere (a log file, a pipe) nothing is redrawn: a plain line at each
// quarter of the list.
class ProgressLine
{
public:
    // How often a command looks at the count while a list goes out.
    static constexpr int pollMs = 50;

    ProgressLine(qint64 total, bool onTerminal);

    // acknowledged records so far; draws only when something shows a change.
    void update(qint64 acknowledged);
    // Ends a redrawn line, so that what follows starts on a line of its own.
    void finish();
    // What the count goes to now: less, once a terminal among many has failed.
    void setTotal(qint64 total) { m_total = total; }

    // The line as drawn, for a given moment: "[#####     ] 120/2400 records  85/s  27 s left".
    static QString text(qint64 acknowledged, qint64 total, qint64 elapsedMs);

private:
    qint64 m_total;
    const bool m_onTerminal;
    QElapsedTimer m_clock;
    qint64 m_lastDrawnMs = -1;
    qint64 m_lastAcknowledged = -1;
    int m_lastQuarter = 0;
    bool m_lineOpen = false;
};
