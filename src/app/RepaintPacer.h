#pragma once

#include "Frame.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// Repaints a window at most once a frame while it lives, as it does during a download.
// Every record changes the display, and against a terminal that answers at once a
// repaint per record would cost many times what sending the record costs, for frames
// nobody can see. A repaint asked for too soon is held back and asked for again when
// the frame is due; the window's text is never held back, only the pixels showing it.
class RepaintPacer : public QObject
{
public:
    explicit RepaintPacer(QWidget *window);
    ~RepaintPacer() override;

    RepaintPacer(const RepaintPacer &) = delete;
    RepaintPacer &operator=(const RepaintPacer &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void askAgain();

    QPointer<QWidget> m_window;
    QElapsedTimer m_clock;
    qint64 m_lastRepaintMs = -Frame::ms;
    QTimer m_due;
};
