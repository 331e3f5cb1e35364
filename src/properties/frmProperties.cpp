/*
 * Builds the CommPort Properties dialog from a table of control placements, fills its lists from
 * the port's current settings and, on OK, moves the port to the chosen number, writes the composed
 * settings text and the flow control code, then stores them. The constructor builds the controls,
 * connects the handlers and loads, in that order, so that the options load checks already update
 * flowChoice and echoOn. Each step of OK reports a failure and leaves the dialog open; only a run
 * without failure saves and accepts.
 */
#include "frmProperties.h"

#include "SettingsFields.h"
#include "app/AppSettings.h"
#include "app/LatestFailure.h"
#include "app/MessageBox.h"
#include "app/PortError.h"
#include "app/SerialPortControl.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <map>

namespace {

// Positions and sizes are kept in twips, 15 to the pixel.
constexpr int twipsPerPixel = 15;
constexpr int pixels(int twips)
{
    // Integer division truncates: 6015 twips give 401 pixels and 4260 give 284, so the dialog is
    // 401 by 284.
    return twips / twipsPerPixel;
}

// The size the controls are laid out for; the window system's frame comes on top, so
// that no title bar, however tall, clips the tab strip.
constexpr QSize dialogSize{pixels(6015), pixels(4260)};

enum class Kind
{
    TabStrip,
    Panel,
    Label,
    DropDownList,
    Frame,
    OptionButton,
    Button
};

struct Placement
{
    const char *name;
    Kind kind;
    const char *caption;
    const char *container; // nullptr: the dialog itself
    int left, top, width, height;
};

// Every control of the dialog, parents before children. Positions are relative to
// the container; fraSettings moves onto the tab strip's client area at load.
constexpr Placement controls[] = {
    {"tabSettings", Kind::TabStrip, "Properties", nullptr, 90, 105, 5820, 4065},
    {"fraSettings", Kind::Panel, "", nullptr, 255, 570, 5445, 3495},
    {"Label1", Kind::Label, "Port:", "fraSettings", 330, 180, 495, 315},
    {"cboPort", Kind::DropDownList, "", "fraSettings", 900, 150, 1425, 315},
    {"Frame1", Kind::Frame, "Maximum Speed", "fraSettings", 180, 630, 2340, 870},
    {"cboSpeed", Kind::DropDownList, "", "Frame1", 375, 330, 1695, 315},
    {"fraConnection", Kind::Frame, "Connection Preferences", "fraSettings", 180, 1635, 2325, 1770},
    {"Label3", Kind::Label, "Data Bits:", "fraConnection", 180, 375, 825, 285},
    {"cboDataBits", Kind::DropDownList, "", "fraConnection", 1050, 330, 1140, 315},
    {"Label4", Kind::Label, "Parity:", "fraConnection", 180, 855, 615, 285},
    {"cboParity", Kind::DropDownList, "", "fraConnection", 1050, 810, 1140, 315},
    {"Label5", Kind::Label, "Stop Bits:", "fraConnection", 180, 1320, 885, 285},
    {"cboStopBits", Kind::DropDownList, "", "fraConnection", 1050, 1260, 1140, 315},
    {"Frame7", Kind::Frame, "&Echo", "fraSettings", 2595, 630, 1590, 870},
    {"optEcho0", Kind::OptionButton, "Off", "Frame7", 135, 360, 615, 315},
    {"optEcho1", Kind::OptionButton, "On", "Frame7", 795, 420, 555, 195},
    {"Frame5", Kind::Frame, "&Flow Control", "fraSettings", 2595, 1635, 1620, 1770},
    {"optFlow0", Kind::OptionButton, "None", "Frame5", 180, 345, 855, 255},
    {"optFlow1", Kind::OptionButton, "Xon/Xoff", "Frame5", 180, 645, 1095, 255},
    {"optFlow2", Kind::OptionButton, "RTS", "Frame5", 180, 945, 735, 255},
    {"optFlow3", Kind::OptionButton, "Xon/RTS", "Frame5", 180, 1245, 1155, 255},
    {"cmdOK", Kind::Button, "OK", "fraSettings", 4335, 705, 1080, 300},
    {"cmdCancel", Kind::Button, "Cancel", "fraSettings", 4335, 1065, 1080, 300},
};

// Makes the widget for a placement as a child of container; a tab strip gets a single page, which
// Form_Load takes as widget(0) for the settings panel.
QWidget *createControl(const Placement &placement, QWidget *container)
{
    const QString caption = QString::fromLatin1(placement.caption);
    switch (placement.kind) {
    case Kind::TabStrip: {
        auto *tabs = new QTabWidget(container);
        tabs->addTab(new QWidget(tabs), caption);
        return tabs;
    }
    case Kind::Panel:
        return new QWidget(container);
    case Kind::Label:
        return new QLabel(caption, container);
    case Kind::DropDownList:
        return new QComboBox(container);
    case Kind::Frame:
        return new QGroupBox(caption, container);
    case Kind::OptionButton:
        return new QRadioButton(caption, container);
    case Kind::Button:
        return new QPushButton(caption, container);
    }
    return nullptr;
}

// Load selects presetSpeed by its text, so it has to stay one of these entries, or the speed list
// is left without a selection.
const QStringList speedEntries{
    QStringLiteral("110"),    QStringLiteral("300"),    QStringLiteral("600"),
    QStringLiteral("1200"),   QStringLiteral("2400"),   QStringLiteral("4800"),
    QStringLiteral("9600"),   QStringLiteral("14400"),  QStringLiteral("19200"),
    QStringLiteral("28800"),  QStringLiteral("38400"),  QStringLiteral("56000"),
    QStringLiteral("57600"),  QStringLiteral("115200"), QStringLiteral("128000"),
    QStringLiteral("256000"),
};
// Single characters, as readSettingsFields takes exactly one character for the data bits.
const QStringList dataBitsEntries{QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                                  QStringLiteral("7"), QStringLiteral("8")};
// The same words parityEntryFor returns, so that findText can select them.
const QStringList parityEntries{QStringLiteral("Even"), QStringLiteral("Odd"),
                                QStringLiteral("None"), QStringLiteral("Mark"),
                                QStringLiteral("Space")};
// "1.5" matches what readSettingsFields returns as the last three characters of a text holding a
// ".".
const QStringList stopBitsEntries{QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
// The port list holds Com1 to Com20; port number n sits at index n - 1.
constexpr int portCount = 20;
const QString presetSpeed = QStringLiteral("19200");

void fill(QComboBox *list, const QStringList &entries)
{
    // Cleared first, so a list filled again holds each entry once.
    list->clear();
    list->addItems(entries);
}

// Stores what the port reports after OK, not what the dialog shows, under the Properties group;
// numbers and the echo flag go in as text, and sync writes them out before the dialog closes.
void saveProperties(const SerialPortControl &port, bool echo)
{
    const auto store = AppSettings::open();
    store->beginGroup(QStringLiteral("Properties"));
    store->setValue(QStringLiteral("Settings"), port.Settings());
    store->setValue(QStringLiteral("CommPort"), QString::number(port.CommPort()));
    store->setValue(QStringLiteral("Handshaking"), QString::number(port.Handshaking()));
    store->setValue(QStringLiteral("Echo"),
                    echo ? QStringLiteral("True") : QStringLiteral("False"));
    store->endGroup();
    store->sync();
}

} // namespace

frmProperties::frmProperties(SerialPortControl *port, QAction *mnuOpen, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_port(port), m_mnuOpen(mnuOpen)
{
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(QString::fromLatin1(caption));
    // Closing deletes the dialog, so no pointer to it may be kept past its close.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(dialogSize);
    buildControls();
    connectHandlers();
    Form_Load();
}

void frmProperties::buildControls()
{
    // Controls are looked up here by name; at() throws std::out_of_range when a container is named
    // before it is built, which is why the table lists parents first.
    std::map<QString, QWidget *> byName;
    for (const Placement &placement : controls) {
        QWidget *container =
            placement.container ? byName.at(QString::fromLatin1(placement.container)) : this;
        QWidget *control = createControl(placement, container);
        control->setObjectName(QString::fromLatin1(placement.name));
        control->setGeometry(pixels(placement.left), pixels(placement.top), pixels(placement.width),
                             pixels(placement.height));
        byName[control->objectName()] = control;
    }

    // qobject_cast yields null when the widget is not of the member's type; Q_ASSERT catches that
    // only in debug builds.
    const auto take = [&byName]<typename T>(T *&member, const char *name) {
        member = qobject_cast<T *>(byName.at(QString::fromLatin1(name)));
        Q_ASSERT(member);
    };
    take(tabSettings, "tabSettings");
    take(fraSettings, "fraSettings");
    take(Label1, "Label1");
    take(cboPort, "cboPort");
    take(Frame1, "Frame1");
    take(cboSpeed, "cboSpeed");
    take(fraConnection, "fraConnection");
    take(Label3, "Label3");
    take(cboDataBits, "cboDataBits");
    take(Label4, "Label4");
    take(cboParity, "cboParity");
    take(Label5, "Label5");
    take(cboStopBits, "cboStopBits");
    take(Frame7, "Frame7");
    take(optEcho[0], "optEcho0");
    take(optEcho[1], "optEcho1");
    take(Frame5, "Frame5");
    take(optFlow[0], "optFlow0");
    take(optFlow[1], "optFlow1");
    take(optFlow[2], "optFlow2");
    take(optFlow[3], "optFlow3");
    take(cmdOK, "cmdOK");
    take(cmdCancel, "cmdCancel");

    // Enter in any control presses OK.
    cmdOK->setDefault(true);
}

void frmProperties::connectHandlers()
{
    connect(cmdOK, &QPushButton::clicked, this, &frmProperties::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmProperties::cmdCancel_Click);
    // Selecting an option in code runs its handler too, so the fields always match.
    for (int index = 0; index < int(optFlow.size()); ++index) {
        // toggled fires for the button losing the check as well as for the one gaining it; only
        // the gaining one runs the handler, so each change is handled once.
        connect(optFlow[index], &QRadioButton::toggled, this, [this, index](bool checked) {
            if (checked)
                optFlow_Click(index);
        });
    }
    for (int index = 0; index < int(optEcho.size()); ++index) {
        connect(optEcho[index], &QRadioButton::toggled, this, [this, index](bool checked) {
            if (checked)
                optEcho_Click(index);
        });
    }
}

void frmProperties::Form_Load()
{
    // Centred on the dialog's screen by its outer size: on a 1920 by 1080 screen a 401 by 284
    // frame lands at (759, 398).
    const QRect screenArea = screen()->geometry();
    const QSize outer = frameGeometry().size();
    move(screenArea.x() + (screenArea.width() - outer.width()) / 2,
         screenArea.y() + (screenArea.height() - outer.height()) / 2);

    // The settings panel lies on the tab strip's client area, in front of it.
    QWidget *clientArea = tabSettings->widget(0);
    // setParent hides the widget, so show() has to follow; move(0, 0) drops the table's offset,
    // which was relative to the dialog.
    fraSettings->setParent(clientArea);
    fraSettings->move(0, 0);
    fraSettings->raise();
    fraSettings->show();

    // A refusal here would otherwise go unnoticed; the caller decides whether to say so.
    try {
        LoadPropertySettings();
    } catch (const PortError &error) {
        // Kept for loadFailure(), which callers read after construction.
        m_loadFailure = error.description();
    }
}

void frmProperties::fillLists()
{
    QStringList ports;
    for (int number = 1; number <= portCount; ++number)
        ports << QStringLiteral("Com%1").arg(number);
    fill(cboPort, ports);
    fill(cboSpeed, speedEntries);
    fill(cboDataBits, dataBitsEntries);
    fill(cboParity, parityEntries);
    fill(cboStopBits, stopBitsEntries);
}

void frmProperties::LoadPropertySettings()
{
    fillLists();

    const SettingsFields fields = readSettingsFields(m_port->Settings());
    // The speed always starts at the preset; the port's own speed is not shown.
    cboSpeed->setCurrentIndex(cboSpeed->findText(presetSpeed));
    // A field that matches no entry leaves its list without a selection.
    cboParity->setCurrentIndex(cboParity->findText(fields.parity));
    cboDataBits->setCurrentIndex(cboDataBits->findText(fields.dataBits));
    cboStopBits->setCurrentIndex(cboStopBits->findText(fields.stopBits));

    // CommPort 0, or anything above 20, falls outside the list and clears the selection rather
    // than selecting a wrong entry.
    const int portIndex = m_port->CommPort() - 1;
    cboPort->setCurrentIndex(portIndex >= 0 && portIndex < cboPort->count() ? portIndex : -1);

    // A handshaking code outside 0 to 3 checks no option, and flowChoice keeps its earlier value.
    const int handshaking = m_port->Handshaking();
    if (handshaking >= 0 && handshaking < int(optFlow.size()))
        optFlow[handshaking]->setChecked(true);
    // Echo always starts Off; its handler sets echoOn to false.
    optEcho[0]->setChecked(true);

    // The port takes the shown text at once, preset speed included, before OK is pressed; a
    // refusal throws PortError, caught in Form_Load.
    m_port->setSettings(composedSettings());
}

QString frmProperties::composedSettings() const
{
    // A list without a selection gives an empty field: with no parity chosen, "19200", "", "8" and
    // "1" compose "19200,,8,1".
    return composeSettings(cboSpeed->currentText(), cboParity->currentText(),
                           cboDataBits->currentText(), cboStopBits->currentText());
}

void frmProperties::optFlow_Click(int index)
{
    // The option's index is taken as the handshaking code OK writes to the port.
    flowChoice = index;
}

void frmProperties::optEcho_Click(int index)
{
    // Index 1 is the "On" option.
    echoOn = index == 1;
}

void frmProperties::cmdCancel_Click()
{
    // Nothing more is written back; the port keeps what load gave it, and the dialog is deleted as
    // it closes.
    reject();
}

void frmProperties::showFailure(const QString &description)
{
    MessageBox::showPortFailure(this, description);
}

void frmProperties::cmdOK_Click()
{
    // Every step runs even after a failure; the latest failure is looked at only at
    // the checks below.
    LatestFailure failure;
    const bool echo = echoOn;
    const int oldNumber = m_port->CommPort();
    // With the port outside the list nothing is selected: the port number then stays.
    const int newNumber = cboPort->currentIndex() >= 0 ? cboPort->currentIndex() + 1 : oldNumber;

    // Changing the number needs the port closed, so an open port is closed first and reopened only
    // when both steps succeeded.
    if (newNumber != oldNumber) {
        bool reopen = false;
        failure.run([this, &reopen] {
            if (m_port->PortOpen()) {
                reopen = true;
                m_port->setPortOpen(false);
            }
        });
        failure.run([this, newNumber] { m_port->setCommPort(newNumber); });
        if (!failure.failed() && reopen) {
            failure.run([this] { m_port->setPortOpen(true); });
            // The menu check is set from what the port reports after the reopen, whether it
            // succeeded or not.
            m_mnuOpen->setChecked(m_port->PortOpen());
        }
        if (failure.failed()) {
            showFailure(failure.description());
            // The old number is put back after the message; a failure of this step is recorded but
            // not shown, and the dialog stays open.
            failure.run([this, oldNumber] { m_port->setCommPort(oldNumber); });
            return;
        }
    }

    // Reached only when the number is unchanged or its change succeeded.
    failure.run([this] { m_port->setSettings(composedSettings()); });
    if (failure.failed()) {
        showFailure(failure.description());
        return;
    }

    // On a failure here the settings text written just before stays on the port.
    failure.run([this] { m_port->setHandshaking(flowChoice); });
    if (failure.failed()) {
        showFailure(failure.description());
        return;
    }

    saveProperties(*m_port, echo);
    // accept() closes the dialog and, through WA_DeleteOnClose, deletes it.
    accept();
}
