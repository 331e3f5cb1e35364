/*
 * Builds the fixed-size main window: controls placed from a twip layout, hidden File and CommPort
 * menus, an About action and a three-panel status bar. It then wires the buttons, the menu actions
 * and the serial control's events to handlers. The constructor's order matters: the serial control
 * exists before handlers are connected, the size is fixed after the menu bar is built, and
 * Form_Load runs last. The handlers here clear the display, show messages and end the program, and
 * Exit or closing the window first closes an open port.
 */
#include "frmQVTDownloadList.h"

#include "AppSettings.h"
#include "CommonDialog.h"
#include "DisplayTextBox.h"
#include "MessageBox.h"
#include "PortError.h"
#include "PortStatus.h"
#include "SerialPortControl.h"
#include "StatusBar.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

// Positions and sizes are designed in twips: 1440 per inch, 15 per pixel at 96 dpi.
constexpr int twipsPerPixel = 15;
// Integer division drops any remainder; for example, 1095 twips give 73 px and the 9030-twip
// client width gives 602 px.
constexpr int px(int twips)
{
    return twips / twipsPerPixel;
}

// The client area the controls are laid out for, the status bar docked at its bottom.
constexpr int clientWidth = 9030;
constexpr int clientHeight = 6540;
constexpr int statusBarHeight = 435;

// One row of the layout table: the control, its object name, the text it starts with and its
// rectangle in twips.
struct Placement
{
    QWidget *control;
    const char *name;
    const char *caption;
    int left;
    int top;
    int width;
    int height;
};

// The layout was designed for a small 8 point font. Take the desktop's family at that size
// and narrow it where a caption would not fit its control otherwise.
QFont captionFont(const QFont &desktop, const std::array<Placement, 16> &layout)
{
    // Pixels a button keeps around its caption; a label keeps none.
    constexpr int buttonPadding = 12;
    QFont font = desktop;
    font.setPointSize(8);
    // Each stretch is tried in turn, stopping at the first where every caption fits. When none
    // fits, the font stays Condensed.
    for (const int stretch : {QFont::Unstretched, QFont::SemiCondensed, QFont::Condensed}) {
        font.setStretch(stretch);
        const QFontMetrics metrics(font);
        const bool fits = std::all_of(layout.begin(), layout.end(), [&](const Placement &p) {
            // Mnemonic ampersands are not drawn, so they are left out of the width; "S&ave as List
            // " is measured as "Save as List ".
            const QString caption = QString::fromLatin1(p.caption).remove(u'&');
            if (qobject_cast<QLabel *>(p.control))
                return metrics.horizontalAdvance(caption) <= p.width / twipsPerPixel;
            // A 1455-twip button is 97 px wide, which leaves 85 px for a caption such as "Open
            // List File".
            if (qobject_cast<QPushButton *>(p.control))
                return metrics.horizontalAdvance(caption) + buttonPadding <=
                       p.width / twipsPerPixel;
            // Combo boxes, the line edit and the display are not measured.
            return true;
        });
        if (fits)
            break;
    }
    return font;
}

// Puts the starting text into whichever of the four widget kinds the control is; a control of any
// other kind is left as it is.
void setCaption(QWidget *control, const QString &caption)
{
    if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(caption);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        button->setText(caption);
    else if (auto *line = qobject_cast<QLineEdit *>(control))
        line->setText(caption);
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        combo->setEditText(caption);
}

} // namespace

frmQVTDownloadList::frmQVTDownloadList(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmQVTDownloadList"));
    setWindowTitle(QString::fromLatin1(caption));
    // A close box, but neither minimise nor maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // Created before the controls so that connectHandlers can wire its OnComm and connectionLost
    // signals.
    MSComm1 = new SerialPortControl(this);
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    OpenLog = new CommonDialog(this);
    OpenLog->setObjectName(QStringLiteral("OpenLog"));

    buildControls();
    buildMenus();
    buildStatusBar();
    connectHandlers();

    // The window's size is its menu bar over the designed client area; fixed from now on.
    m_fixedSize = QSize(px(clientWidth), menuBar()->sizeHint().height() + px(clientHeight));
    // From here on, resizeEvent puts the window back to this size.
    setFixedSize(m_fixedSize);

    // Runs last, because it centres the window by a frame size that is now fixed and fills the
    // combo boxes built above.
    Form_Load();
}

frmQVTDownloadList::~frmQVTDownloadList() = default;

void frmQVTDownloadList::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    // The client area is the designed height less the status bar: (6540 - 435) / 15 = 407 px.
    client->setFixedSize(px(clientWidth), px(clientHeight - statusBarHeight));
    setCentralWidget(client);

    lblCOM = new QLabel(client);
    cboPort = new QComboBox(client);
    lblSettings = new QLabel(client);
    cboSettings = new QComboBox(client);
    btnConnect = new QPushButton(client);
    btnDisconnect = new QPushButton(client);
    lblFileName = new QLabel(client);
    cmdOpenListFile = new QPushButton(client);
    txtFileName1 = new QLineEdit(client);
    labReceiver = new QLabel(client);
    lblIndicator = new QLabel(client);
    cmdDownloadList = new QPushButton(client);
    txtDisplay1 = new DisplayTextBox(client);
    cmdSaveList = new QPushButton(client);
    cmdClear1 = new QPushButton(client);
    cmdExit = new QPushButton(client);

    cboPort->setEditable(true);
    cboSettings->setEditable(true);
    // Typed texts are used as typed; they are not added to the lists.
    cboPort->setInsertPolicy(QComboBox::NoInsert);
    cboSettings->setInsertPolicy(QComboBox::NoInsert);

    // clang-format off
    const std::array<Placement, 16> layout{{
        // control          name               caption           left   top   width  height
        {lblCOM,          "lblCOM",          "COM Port:",       480,   360,   855,   255},
        {cboPort,         "cboPort",         "1",               1440,  360,   615,   315},
        {lblSettings,     "lblSettings",     "Port Settings:",  2280,  360,   1095,  255},
        {cboSettings,     "cboSettings",     "19200,N,8,1",     3480,  360,   1575,  315},
        {btnConnect,      "btnConnect",      "CONNECT",         5520,  360,   1335,  375},
        {btnDisconnect,   "btnDisconnect",   "DISCONNECT",      7320,  360,   1335,  375},
        {lblFileName,     "lblFileName",     "File Name:",      2040,  960,   1455,  255},
        {cmdOpenListFile, "cmdOpenListFile", "Open List File",  360,   1320,  1455,  375},
        {txtFileName1,    "txtFileName1",    "",                2040,  1320,  6615,  375},
        {labReceiver,     "labReceiver",     "Receiver:",       2040,  1920,  735,   255},
        {lblIndicator,    "lblIndicator",    "",                6480,  1920,  2055,  255},
        {cmdDownloadList, "cmdDownloadList", "Download List",   360,   2280,  1455,  375},
        {txtDisplay1,     "txtDisplay1",     "",                2040,  2280,  6615,  3285},
        {cmdSaveList,     "cmdSaveList",     "S&ave as List ",  360,   3240,  1455,  375},
        {cmdClear1,       "cmdClear1",       "C&lear",          360,   4200,  1455,  375},
        {cmdExit,         "cmdExit",         "Exit",            360,   5160,  1455,  375},
    }};
    // clang-format on

    for (const Placement &p : layout) {
        // setUpWindowAccessibility finds controls by these object names, so they must match the
        // names it looks for.
        p.control->setObjectName(QString::fromLatin1(p.name));
        setCaption(p.control, QString::fromLatin1(p.caption));
        p.control->setGeometry(px(p.left), px(p.top), px(p.width), px(p.height));
    }

    // Set on the window after the loop, so every child placed above inherits the chosen font.
    setFont(captionFont(font(), layout));

    lblCOM->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblSettings->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel *label : {lblCOM, lblSettings, lblFileName, labReceiver, lblIndicator})
        label->setTextFormat(Qt::PlainText);

    // The box starts read-only and disabled. Its background takes the menu bar's window colour in
    // all three colour groups, so it shows that colour even while disabled.
    txtFileName1->setReadOnly(true);
    txtFileName1->setEnabled(false);
    QPalette menuColoured = txtFileName1->palette();
    const QColor menuBarColour = QApplication::palette(menuBar()).color(QPalette::Window);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        menuColoured.setColor(group, QPalette::Base, menuBarColour);
    txtFileName1->setPalette(menuColoured);

    // Tab order: the port choice, then the commands from top to bottom, then the display.
    QWidget *const tabOrder[] = {cboPort,         cboSettings,     btnConnect,  btnDisconnect,
                                 cmdOpenListFile, cmdDownloadList, cmdSaveList, cmdClear1,
                                 cmdExit,         txtDisplay1};
    // Chains each control to the one after it; the display comes last, after Exit.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void frmQVTDownloadList::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    // Adds a named item and returns it, so connectHandlers can connect its handler later.
    const auto item = [](QMenu *menu, const char *name, const char *text) {
        QAction *action = menu->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    const auto separator = [](QMenu *menu, const char *name) {
        menu->addSeparator()->setObjectName(QString::fromLatin1(name));
    };

    mnuFile = bar->addMenu(QStringLiteral("   &File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuSavekey = item(mnuFile, "mnuSavekey", "Save Key");
    mnuLoadkey = item(mnuFile, "mnuLoadkey", "Load File");

    mnuPort = bar->addMenu(QStringLiteral("   &CommPort"));
    mnuPort->setObjectName(QStringLiteral("mnuPort"));
    mnuOpen = item(mnuPort, "mnuOpen", "Port &Open");
    // Checkable, so the item can show a tick.
    mnuOpen->setCheckable(true);
    separator(mnuPort, "MBar1");
    mnuProperties = item(mnuPort, "mnuProperties", "Properties...");
    separator(mnuPort, "MBar2");
    mnuClose = item(mnuPort, "mnuClose", "Close");

    // Both menus stay hidden and disabled for the whole run.
    for (QMenu *menu : {mnuFile, mnuPort}) {
        menu->setEnabled(false);
        menu->menuAction()->setEnabled(false);
        menu->menuAction()->setVisible(false);
    }

    // About is an action on the bar itself, so it shows as a top-level entry without a menu of its
    // own.
    mnuAbout = new QAction(QStringLiteral("   &About"), this);
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    bar->addAction(mnuAbout);
}

void frmQVTDownloadList::buildStatusBar()
{
    sbrStatus = new StatusBar(this);
    sbrStatus->setObjectName(QStringLiteral("sbrStatus"));
    // 435 / 15 = 29 px, the part of the client height that the central widget leaves out.
    sbrStatus->setFixedHeight(px(statusBarHeight));
    // "Settings" holds the longest text ("Setting: 19200,n,8,1  Port: 1"), the connect
    // time the shortest.
    sbrStatus->addPanel(QStringLiteral("Status"), QStringLiteral("Status:"),
                        QStringLiteral("Communications Port Status"), 2);
    sbrStatus->addPanel(QStringLiteral("Settings"), QStringLiteral("Settings:"),
                        QStringLiteral("Communications Port Settings"), 3);
    sbrStatus->addPanel(QStringLiteral("ConnectTime"), QString(), QStringLiteral("Connect Time"),
                        1);
    setStatusBar(sbrStatus);
}

void frmQVTDownloadList::connectHandlers()
{
    connect(btnConnect, &QPushButton::clicked, this, &frmQVTDownloadList::btnConnect_Click);
    connect(btnDisconnect, &QPushButton::clicked, this, &frmQVTDownloadList::btnDisconnect_Click);
    connect(cmdOpenListFile, &QPushButton::clicked, this,
            &frmQVTDownloadList::cmdOpenListFile_Click);
    connect(cmdDownloadList, &QPushButton::clicked, this,
            &frmQVTDownloadList::cmdDownloadList_Click);
    connect(cmdSaveList, &QPushButton::clicked, this, &frmQVTDownloadList::cmdSaveList_Click);
    connect(cmdClear1, &QPushButton::clicked, this, &frmQVTDownloadList::cmdClear1_Click);
    connect(cmdExit, &QPushButton::clicked, this, &frmQVTDownloadList::cmdExit_Click);

    connect(mnuAbout, &QAction::triggered, this, &frmQVTDownloadList::mnuAbout_Click);
    connect(mnuSavekey, &QAction::triggered, this, &frmQVTDownloadList::mnuSavekey_Click);
    connect(mnuOpen, &QAction::triggered, this, &frmQVTDownloadList::mnuOpen_Click);
    connect(mnuProperties, &QAction::triggered, this, &frmQVTDownloadList::mnuProperties_Click);
    connect(mnuClose, &QAction::triggered, this, &frmQVTDownloadList::mnuClose_Click);

    connect(MSComm1, &SerialPortControl::OnComm, this, &frmQVTDownloadList::MSComm1_OnComm);
    connect(MSComm1, &SerialPortControl::connectionLost, this,
            &frmQVTDownloadList::MSComm1_ConnectionLost);
}

// The window's load: runs once, before it is first shown.
void frmQVTDownloadList::Form_Load()
{
    // Centres the whole frame, title bar included, on the window's screen. A 1920-pixel-wide
    // screen and a 620-pixel-wide frame give a left edge of (1920 - 620) / 2 = 650.
    const QRect screenArea = screen()->geometry();
    const QSize outer = frameGeometry().size();
    move(screenArea.left() + (screenArea.width() - outer.width()) / 2,
         screenArea.top() + (screenArea.height() - outer.height()) / 2);

    // 0 marks no transfer in progress.
    recordsLeft = 0;

    cmdOpenListFile->setEnabled(false);
    cmdDownloadList->setEnabled(false);
    cmdSaveList->setEnabled(false);

    // Ports 1 to 16 are offered, and cboPort is editable, so other numbers can be typed.
    for (int port = 1; port <= 16; ++port)
        cboPort->addItem(QString::number(port));
    cboSettings->addItem(QStringLiteral("19200,N,8,1"));
    cboSettings->addItem(QStringLiteral("9600,N,8,1"));
    cboPort->setEditText(QStringLiteral("1"));
    cboSettings->setEditText(QStringLiteral("19200,N,8,1"));
}

void frmQVTDownloadList::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // A minimised or maximised window is left as the system has set it.
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))
        return;
    // Any other size change is undone at once; comparing first means a size that already matches
    // triggers no resize.
    if (size() != m_fixedSize)
        resize(m_fixedSize);
}

// Turns every command button and About on or off together; the port and settings boxes and the
// display are left as they are.
void frmQVTDownloadList::ButtonsSetting(bool enabled)
{
    cmdOpenListFile->setEnabled(enabled);
    cmdDownloadList->setEnabled(enabled);
    cmdSaveList->setEnabled(enabled);
    cmdClear1->setEnabled(enabled);
    btnConnect->setEnabled(enabled);
    btnDisconnect->setEnabled(enabled);
    cmdExit->setEnabled(enabled);
    mnuAbout->setEnabled(enabled);
}

void frmQVTDownloadList::DisplayMessage(const QString &text)
{
    MessageBox::show(this, text);
}

void frmQVTDownloadList::cmdClear1_Click()
{
    // A recordsLeft of 0 together with an empty indicator means no transfer, so clearing also ends
    // any transfer mode.
    recordsLeft = 0;
    txtDisplay1->setText(QString());
    lblIndicator->setText(QString());
}

void frmQVTDownloadList::mnuAbout_Click()
{
    MessageBox::show(this, windowTitle());
}

void frmQVTDownloadList::cmdExit_Click()
{
    // Exit closes the port before ending, whereas mnuClose_Click ends without closing it.
    closePortForShutdown();
    endProgram();
}

void frmQVTDownloadList::mnuClose_Click()
{
    endProgram();
}

void frmQVTDownloadList::mnuSavekey_Click()
{
    OpenLog->ShowSave();
}

void frmQVTDownloadList::closeEvent(QCloseEvent *event)
{
    closePortForShutdown();
    // Set after the port is closed; the close itself is always accepted.
    m_windowClosing = true;
    event->accept();
}

// Exit and closing the window close an open port and empty its two panels. The program
// is ending, so a port that fails to close is not worth a message.
void frmQVTDownloadList::closePortForShutdown()
{
    // A port that is already closed is left alone, and its panels keep what they show.
    if (!MSComm1->PortOpen())
        return;
    // A close that throws is ignored, and the panels are cleared anyway.
    try {
        MSComm1->setPortOpen(false);
    } catch (const PortError &) {
    }
    PortStatus::clear(*sbrStatus);
}

// Ends the program at once: no further handler of the window runs.
void frmQVTDownloadList::endProgramNow()
{
    // Flushes every C output stream first, because _Exit runs no destructors or atexit handlers
    // and need not flush streams.
    std::fflush(nullptr);
    std::_Exit(0);
}
