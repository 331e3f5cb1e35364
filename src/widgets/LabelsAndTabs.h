#pragma once

#include <QString>
#include <QWidget>

#include <span>

// What the window and the dialog both do for a screen reader and the keyboard, with
// their controls found by object name.

// A control and the label beside it. The label's buddy is announced by the label's
// text and carries the label relation a screen reader reads out before it.
struct LabelledControl
{
    const char *label;
    const char *control;
};

void warnOfMissingControl(const char *name);

// The control of that name within `within`. A renamed control would otherwise drop
// out of what a screen reader hears without a word, so a missing one is warned of.
template <typename T = QWidget> T *namedControl(const QWidget *within, const char *name)
{
    T *found = within->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        warnOfMissingControl(name);
    return found;
}

// Makes each control the buddy of its label.
void setBuddies(const QWidget *within, std::span<const LabelledControl> pairs);

// Chains the tab order through the named controls in turn.
void setTabChain(const QWidget *within, std::span<const char *const> names);
