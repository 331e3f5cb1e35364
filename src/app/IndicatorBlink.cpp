#include "IndicatorBlink.h"

#include "Frame.h"

#include <QWidget>

#include <utility>

IndicatorBlink::IndicatorBlink(QWidget *indicator, QObject *parent)
    : QObject(parent), m_indicator(indicator)
{
    m_frame.setSingleShot(true);
    m_frame.setInterval(Frame::ms);
    m_frame.callOnTimeout(this, [this] {
        // Still coming: the next frame gathers what comes meanwhile.
        if (m_flipWaiting) {
            m_flipWaiting = false;
            showFlip();
            m_frame.start();
        }
    });
}

void IndicatorBlink::flip()
{
    if (m_pacings == 0) {
        showFlip();
        return;
    }
    if (m_frame.isActive()) {
        m_flipWaiting = !m_flipWaiting;
        return;
    }
    showFlip();
    m_frame.start();
}

void IndicatorBlink::showFlip()
{
    if (m_indicator)
        m_indicator->setHidden(!m_indicator->isHidden());
}

// A flip waits only while a frame runs, and that frame goes on pacing the flips after it.
void IndicatorBlink::showWaitingFlip()
{
    if (std::exchange(m_flipWaiting, false))
        showFlip();
}

// Puts a flip still waiting for its frame on the widget now.
void IndicatorBlink::settle()
{
    m_frame.stop();
    if (std::exchange(m_flipWaiting, false))
        showFlip();
}

IndicatorBlink::Pacing::Pacing(IndicatorBlink &blink) : m_blink(&blink)
{
    ++blink.m_pacings;
}

IndicatorBlink::Pacing::~Pacing()
{
    if (m_blink && --m_blink->m_pacings == 0)
        m_blink->settle();
}
