/*
 * Checks how IndicatorBlink toggles a label's visibility on each flip, and how a Pacing scope
 * holds back flips that come faster than a frame. Each test starts in init with a shown window
 * that holds the label, the blink and an EventCounter of the label's show and hide events. While a
 * Pacing lives, only the first flip reaches the label at once. Later ones wait for the frame, for
 * showWaitingFlip, or for the last Pacing to end, and then only their net result reaches the
 * label.
 */
#include "EventCounter.h"
#include "app/IndicatorBlink.h"

#include <QEvent>
#include <QLabel>
#include <QTest>

#include <memory>
#include <optional>

class tst_IndicatorBlink : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unpacedFlipsShowOneByOne();
    void pacedFlipsShowOnceAFrameAndNoneIsLost_data();
    void pacedFlipsShowOnceAFrameAndNoneIsLost();
    void waitingFlipShowsWhenTheFrameIsDue();
    void waitingFlipShowsBeforeAMessage();
    void nestedPacingsPaceUntilTheLastEnds();

private:
    std::unique_ptr<QWidget> m_window;
    // The label and the blink are children of m_window and are destroyed with it.
    QLabel *m_indicator = nullptr;
    IndicatorBlink *m_blink = nullptr;
    // Each time the indicator was shown or hidden.
    std::unique_ptr<EventCounter> m_flips;
};

void tst_IndicatorBlink::init()
{
    m_window = std::make_unique<QWidget>();
    m_indicator = new QLabel(QStringLiteral("Downloading......"), m_window.get());
    m_blink = new IndicatorBlink(m_indicator, m_window.get());
    m_flips = std::make_unique<EventCounter>(
        m_indicator, QList<QEvent::Type>{QEvent::ShowToParent, QEvent::HideToParent});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Drops the events from the window appearing, so every test's count starts at zero.
    m_flips->reset();
}

void tst_IndicatorBlink::cleanup()
{
    // The counter goes first, while the label it watches still exists.
    m_flips.reset();
    m_window.reset();
}

void tst_IndicatorBlink::unpacedFlipsShowOneByOne()
{
    for (int flip = 1; flip <= 3; ++flip) {
        m_blink->flip();
        // The label starts shown, so odd flips hide it: flip 1 hides, flip 2 shows, flip 3 hides,
        // and each one is an event.
        QCOMPARE(m_indicator->isHidden(), flip % 2 == 1);
        QCOMPARE(m_flips->count(), flip);
    }
}

// Flips in one go, with no frame between them: the first shows at once, and when the
// pacing ends the indicator stands as after every flip one by one.
void tst_IndicatorBlink::pacedFlipsShowOnceAFrameAndNoneIsLost_data()
{
    QTest::addColumn<int>("flips");
    QTest::addColumn<int>("flipsReachingWidget");

    // Only the net change reaches the widget when the pacing ends. An odd count leaves the label
    // hidden, as the first flip already did, so the total is 1. An even count shows it again, so
    // the total is 2. For example, 1001 flips end hidden with a single event.
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("two") << 2 << 2;
    QTest::newRow("three") << 3 << 1;
    QTest::newRow("four") << 4 << 2;
    QTest::newRow("a thousand and one") << 1001 << 1;
}

void tst_IndicatorBlink::pacedFlipsShowOnceAFrameAndNoneIsLost()
{
    QFETCH(int, flips);
    QFETCH(int, flipsReachingWidget);

    {
        const IndicatorBlink::Pacing pacing(*m_blink);
        for (int i = 0; i < flips; ++i)
            m_blink->flip();
        // Inside the scope only the first flip has reached the label.
        QVERIFY(m_indicator->isHidden());
        QCOMPARE(m_flips->count(), 1);
    }
    QCOMPARE(m_indicator->isHidden(), flips % 2 == 1);
    QCOMPARE(m_flips->count(), flipsReachingWidget);
}

void tst_IndicatorBlink::waitingFlipShowsWhenTheFrameIsDue()
{
    const IndicatorBlink::Pacing pacing(*m_blink);
    m_blink->flip();
    m_blink->flip();
    QVERIFY(m_indicator->isHidden());

    // QTRY_VERIFY keeps the event loop running up to its timeout, long enough for the held flip to
    // be applied when its frame is due.
    QTRY_VERIFY(!m_indicator->isHidden());
    QCOMPARE(m_flips->count(), 2);
}

// A box about to open finds the indicator as every flip left it; flips after that are
// still paced.
void tst_IndicatorBlink::waitingFlipShowsBeforeAMessage()
{
    const IndicatorBlink::Pacing pacing(*m_blink);
    m_blink->flip();
    m_blink->showWaitingFlip(); // nothing waits: nothing changes
    QVERIFY(m_indicator->isHidden());
    QCOMPARE(m_flips->count(), 1);

    m_blink->flip();
    m_blink->showWaitingFlip();
    QVERIFY(!m_indicator->isHidden());
    QCOMPARE(m_flips->count(), 2);

    // This third flip is held again: showWaitingFlip applied what was waiting without ending the
    // pacing.
    m_blink->flip();
    QVERIFY(!m_indicator->isHidden());
    QCOMPARE(m_flips->count(), 2);
}

void tst_IndicatorBlink::nestedPacingsPaceUntilTheLastEnds()
{
    // std::optional with in_place lets the test end the outer pacing at a chosen point.
    std::optional<IndicatorBlink::Pacing> outer(std::in_place, *m_blink);
    {
        const IndicatorBlink::Pacing inner(*m_blink);
    }
    // The inner pacing has ended, yet the outer one still holds back the second flip.
    m_blink->flip();
    m_blink->flip();
    QCOMPARE(m_flips->count(), 1);

    outer.reset();
    QVERIFY(!m_indicator->isHidden());
    QCOMPARE(m_flips->count(), 2);
}

QTEST_MAIN(tst_IndicatorBlink)
#include "tst_indicatorblink.moc"
