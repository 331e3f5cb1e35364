#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// The indicator's blink: it is shown or hidden once for every chunk received.
//
// During a transfer chunks come thousands a second from a quick terminal (every ACK of
// a download is one, and so is every read of an upload), and showing a widget is not
// free: on X11 Qt asks the server where the pointer is every time, and a screen reader
// is told of every change. While a transfer runs (Pacing), flips reach the widget at
// most once a frame, as no screen shows them faster: the first after a quiet spell at
// once, the rest when the frame is due, where an odd number of them flips it and an
// even number leaves it as it is. No flip is lost: when the frame is due, when a
// message is about to be shown (showWaitingFlip) or when the pacing ends, the widget
// stands as it would have after every flip one by one.
class IndicatorBlink : public QObject
{
public:
    explicit IndicatorBlink(QWidget *indicator, QObject *parent = nullptr);

    void flip();
    // Puts a flip still waiting for its frame on the widget now, so that a message box
    // opening next finds the indicator as every chunk before it left it. Later flips
    // are still paced.
    void showWaitingFlip();

    // Paces the flips while it lives; pacings may nest.
    class Pacing
    {
    public:
        explicit Pacing(IndicatorBlink &blink);
        ~Pacing();
        Pacing(const Pacing &) = delete;
        Pacing &operator=(const Pacing &) = delete;

    private:
        QPointer<IndicatorBlink> m_blink;
    };

private:
    void showFlip();
    void settle();

    QPointer<QWidget> m_indicator;
    QTimer m_frame;
    int m_pacings = 0;
    bool m_flipWaiting = false;
};
