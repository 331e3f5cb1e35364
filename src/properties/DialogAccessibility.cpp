#include "DialogAccessibility.h"

#include "widgets/LabelsAndTabs.h"

#include <QWidget>

namespace {

// Each list and the label beside it.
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

} // namespace

void setUpDialogAccessibility(QWidget *dialog)
{
    setBuddies(dialog, labelledControls);
    setTabChain(dialog, tabOrder);
}
