#include "DialogAccessibility.h"

#include <QLabel>
#include <QWidget>

namespace {

// A list and the label beside it. The label's buddy is announced by the label's text
// and carries the label relation a screen reader reads out before it.
struct LabelledControl
{
    const char *label;
    const char *control;
};

constexpr LabelledControl labelledControls[] = {
    {"Label1", "cboPort"},
    {"Label3", "cboDataBits"},
    {"Label4", "cboParity"},
    {"Label5", "cboStopBits"},
};

// Column by column, each from top to bottom: the tab, the port and line settings,
// echo and flow control, then OK and Cancel.
constexpr const char *tabOrder[] = {
    "tabSettings", "cboPort",  "cboSpeed", "cboDataBits", "cboParity", "cboStopBits", "optEcho0",
    "optEcho1",    "optFlow0", "optFlow1", "optFlow2",    "optFlow3",  "cmdOK",       "cmdCancel",
};

template <typename T = QWidget> T *control(const QWidget *dialog, const char *name)
{
    T *found = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("setUpDialogAccessibility: no control %s", name);
    return found;
}

} // namespace

void setUpDialogAccessibility(QWidget *dialog)
{
    for (const LabelledControl &pair : labelledControls) {
        auto *label = control<QLabel>(dialog, pair.label);
        QWidget *labelled = control(dialog, pair.control);
        if (label && labelled)
            label->setBuddy(labelled);
    }

    QWidget *previous = nullptr;
    for (const char *name : tabOrder) {
        QWidget *next = control(dialog, name);
        if (previous && next)
            QWidget::setTabOrder(previous, next);
        if (next)
            previous = next;
    }
}
