#include "WindowAccessibility.h"

#include "widgets/LabelsAndTabs.h"

#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

namespace {

// Each control and the label beside it.
constexpr LabelledControl labelledControls[] = {
    {"lblCOM", "cboPort"},
    {"lblSettings", "cboSettings"},
    {"lblFileName", "txtFileName1"},
    {"labReceiver", "txtDisplay1"},
};

// What each status panel means; its tool tip says the same to the mouse.
struct Meaning
{
    const char *panel;
    const char *description;
};

constexpr Meaning panelMeanings[] = {
    {"Status", "Communications Port Status"},
    {"Settings", "Communications Port Settings"},
    {"ConnectTime", "Connect Time"},
};

// The order in which the window reads, row by row and left to right: the port row,
// Open List File and the file name box, Download List and the display, then the
// commands below them.
constexpr const char *tabOrder[] = {
    "cboPort",         "cboSettings",  "btnConnect",      "btnDisconnect",
    "cmdOpenListFile", "txtFileName1", "cmdDownloadList", "txtDisplay1",
    "cmdSaveList",     "cmdClear1",    "cmdExit",
};

// The file name box looks and acts towards the mouse as a disabled box, yet the
// keyboard reaches it so that a screen reader can read the chosen file name.
class MouseInert : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::ContextMenu:
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

// A disabled widget takes no focus. The box becomes enabled and read-only, painted
// with its disabled colours; only the focus frame and a keyboard selection keep the
// highlight colours, so a keyboard user sees where the focus is.
void makeReachableKeepingDisabledLook(QLineEdit *box)
{
    QPalette palette = box->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto colourRole = QPalette::ColorRole(role);
        if (colourRole == QPalette::Highlight || colourRole == QPalette::HighlightedText)
            continue;
        const QBrush disabled = palette.brush(QPalette::Disabled, colourRole);
        palette.setBrush(QPalette::Active, colourRole, disabled);
        palette.setBrush(QPalette::Inactive, colourRole, disabled);
    }
    box->setPalette(palette);
    box->setReadOnly(true);
    box->setEnabled(true);
    box->setFocusPolicy(Qt::TabFocus);
    box->installEventFilter(new MouseInert(box));
}

} // namespace

void setUpWindowAccessibility(QWidget *window)
{
    setBuddies(window, labelledControls);

    if (QWidget *indicator = namedControl(window, "lblIndicator"))
        indicator->setAccessibleDescription(QStringLiteral("Transfer Mode"));
    // The status panels say it in their tool tips already; the description says it
    // whether or not tool tips are shown.
    if (const QWidget *statusBar = namedControl(window, "sbrStatus")) {
        for (const Meaning &meaning : panelMeanings) {
            if (QWidget *panel = namedControl(statusBar, meaning.panel))
                panel->setAccessibleDescription(QString::fromLatin1(meaning.description));
        }
    }

    if (auto *fileName = namedControl<QLineEdit>(window, "txtFileName1"))
        makeReachableKeepingDisabledLook(fileName);

    setTabChain(window, tabOrder);
}
