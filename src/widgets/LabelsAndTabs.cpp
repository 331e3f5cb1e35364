/*
 * Pairs labels with their controls and links the tab order through namedControl. A pair or link
 * with a missing end is skipped, and the rest are still made.
 */
#include "LabelsAndTabs.h"

#include <QLabel>

void warnOfMissingControl(const char *name)
{
    qWarning("accessibility: no control %s", name);
}

void setBuddies(const QWidget *within, std::span<const LabelledControl> pairs)
{
    for (const LabelledControl &pair : pairs) {
        auto *label = namedControl<QLabel>(within, pair.label);
        QWidget *labelled = namedControl(within, pair.control);
        if (label && labelled)
            label->setBuddy(labelled);
    }
}

void setTabChain(const QWidget *within, std::span<const char *const> names)
{
    QWidget *previous = nullptr;
    for (const char *name : names) {
        QWidget *next = namedControl(within, name);
        if (previous && next)
            QWidget::setTabOrder(previous, next);
        // previous moves only to a control that was found, so a missing name is stepped over: for
        // a, a missing b, then c, Tab goes from a to c.
        if (next)
            previous = next;
    }
}
