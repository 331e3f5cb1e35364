/*
 * Builds the CommPort Properties dialog from a table of placements measured in twips, fills its
 * lists and loads the port's current settings into them. Loading also writes the composed settings
 * back to the port, and the port's answer is kept in m_loaded. OK first applies a new port number,
 * closing an open port and reopening it with the window kept busy until openFinished arrives. It
 * then applies the settings and handshaking, saves them under the Properties group and accepts.
 * Any failure shows a box and leaves the dialog open. The dialog deletes itself when closed.
 */
#include "PropertiesDialog.h"

#include "DialogAccessibility.h"
#include "SettingsFields.h"
#include "base/AppSettings.h"
#include "base/LatestFailure.h"
#include "serial/SerialPort.h"
#include "widgets/BusyWindow.h"
#include "widgets/MessageBox.h"
#include "widgets/Twips.h"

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

using Twips::toPixels;

// The size the controls are laid out for; the window system's frame comes on top, so
// that no title bar, however tall, clips the tab strip.
constexpr QSize dialogSize{toPixels(6015), toPixels(4260)};

// Chooses which Qt widget createControl builds for a placement.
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

// left, top, width and height are twips, turned into pixels by toPixels; container names an
// earlier entry, since byName.at throws std::out_of_range for a name not yet built.
struct Placement
{
    const char *name;
    Kind kind;
    const char *caption;
    const char *container; // nullptr: the dialog itself
    int left, top, width, height;
};

// Every control of the dialog, parents before children. Positions are relative to
// the container; m_settingsPanel moves onto the tab strip's client area at load.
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

// The tab strip gets one page, whose widget later becomes the settings panel's parent; each Kind
// has a case, so the final return is reached only by a value outside the enum.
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

// presetSpeed must be one of these texts, or findText gives -1 and the speed list starts with no
// selection.
const QStringList speedEntries{
    QStringLiteral("110"),    QStringLiteral("300"),    QStringLiteral("600"),
    QStringLiteral("1200"),   QStringLiteral("2400"),   QStringLiteral("4800"),
    QStringLiteral("9600"),   QStringLiteral("14400"),  QStringLiteral("19200"),
    QStringLiteral("28800"),  QStringLiteral("38400"),  QStringLiteral("56000"),
    QStringLiteral("57600"),  QStringLiteral("115200"), QStringLiteral("128000"),
    QStringLiteral("256000"),
};
const QStringList dataBitsEntries{QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                                  QStringLiteral("7"), QStringLiteral("8")};
const QStringList parityEntries{QStringLiteral("Even"), QStringLiteral("Odd"),
                                QStringLiteral("None"), QStringLiteral("Mark"),
                                QStringLiteral("Space")};
const QStringList stopBitsEntries{QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
// The port list shows Com1 to Com20; the entry at index i stands for port number i + 1.
constexpr int portCount = 20;
const QString presetSpeed = QStringLiteral("19200");

// Clearing first keeps a second load from doubling the entries.
void fill(QComboBox *list, const QStringList &entries)
{
    list->clear();
    list->addItems(entries);
}

// The handshaking value is stored as its enum's integer and echo as the text True or False; sync
// flushes the store before the dialog accepts.
void saveProperties(const SerialPort &port, bool echo)
{
    const auto store = AppSettings::open();
    store->beginGroup(QStringLiteral("Properties"));
    store->setValue(QStringLiteral("Settings"), port.settings());
    store->setValue(QStringLiteral("CommPort"), QString::number(port.portNumber()));
    store->setValue(QStringLiteral("Handshaking"),
                    QString::number(static_cast<int>(port.handshaking())));
    store->setValue(QStringLiteral("Echo"),
                    echo ? QStringLiteral("True") : QStringLiteral("False"));
    store->endGroup();
    store->sync();
}

} // namespace

// The order matters: controls exist before handlers connect, and handlers connect before load, so
// the setChecked calls in loadPropertySettings already update m_flowChoice and m_echoOn.
PropertiesDialog::PropertiesDialog(SerialPort &port, QAction &portOpenAction, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_port(port), m_portOpenAction(portOpenAction)
{
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(QStringLiteral("CommPort Properties"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(dialogSize);
    buildControls();
    connectHandlers();
    load();
    setUpDialogAccessibility(this);
}

PropertiesDialog::~PropertiesDialog()
{
    // Closed while OK waited for the port: the reopening goes with it.
    if (m_reopening) {
        // Unchecking Port Open keeps its check mark in step with the port just closed.
        m_port.close();
        m_portOpenAction.setChecked(false);
    }
}

// Parents come before children in controls, so each container is already in byName when its
// children are built.
void PropertiesDialog::buildControls()
{
    std::map<QString, QWidget *> byName;
    for (const Placement &placement : controls) {
        QWidget *container =
            placement.container ? byName.at(QString::fromLatin1(placement.container)) : this;
        QWidget *control = createControl(placement, container);
        control->setObjectName(QString::fromLatin1(placement.name));
        control->setGeometry(toPixels(placement.left), toPixels(placement.top),
                             toPixels(placement.width), toPixels(placement.height));
        byName[control->objectName()] = control;
    }

    // The member's own pointer type drives the cast; Q_ASSERT stops a debug build whose table
    // entry has a different Kind.
    const auto take = [&byName]<typename T>(T *&member, const char *name) {
        member = qobject_cast<T *>(byName.at(QString::fromLatin1(name)));
        Q_ASSERT(member);
    };
    take(m_tabs, "tabSettings");
    take(m_settingsPanel, "fraSettings");
    take(m_portList, "cboPort");
    take(m_speedList, "cboSpeed");
    take(m_dataBitsList, "cboDataBits");
    take(m_parityList, "cboParity");
    take(m_stopBitsList, "cboStopBits");
    take(m_echoOptions[0], "optEcho0");
    take(m_echoOptions[1], "optEcho1");
    take(m_flowOptions[0], "optFlow0");
    take(m_flowOptions[1], "optFlow1");
    take(m_flowOptions[2], "optFlow2");
    take(m_flowOptions[3], "optFlow3");
    take(m_okButton, "cmdOK");
    take(m_cancelButton, "cmdCancel");

    // As default button, OK is pressed by Enter.
    m_okButton->setDefault(true);
}

void PropertiesDialog::connectHandlers()
{
    connect(m_okButton, &QPushButton::clicked, this, &PropertiesDialog::onOkClicked);
    connect(&m_port, &SerialPort::openFinished, this, &PropertiesDialog::onPortOpenFinished);
    connect(m_cancelButton, &QPushButton::clicked, this, &PropertiesDialog::onCancelClicked);
    // Selecting an option in code runs its handler too, so the fields always match.
    for (std::size_t index = 0; index < m_flowOptions.size(); ++index) {
        // index is captured by value, so each option reports its own position.
        connect(m_flowOptions[index], &QRadioButton::toggled, this, [this, index](bool checked) {
            if (checked)
                onFlowChosen(int(index));
        });
    }
    for (std::size_t index = 0; index < m_echoOptions.size(); ++index) {
        connect(m_echoOptions[index], &QRadioButton::toggled, this, [this, index](bool checked) {
            if (checked)
                onEchoChosen(int(index));
        });
    }
}

// Centres the outer frame on the screen, for example a 400 by 300 frame on a 1920 by 1080 screen
// at 0,0 moves to 760, 390.
void PropertiesDialog::load()
{
    const QRect screenArea = screen()->geometry();
    const QSize outer = frameGeometry().size();
    move(screenArea.x() + (screenArea.width() - outer.width()) / 2,
         screenArea.y() + (screenArea.height() - outer.height()) / 2);

    // The settings panel lies on the tab strip's client area, in front of it.
    QWidget *clientArea = m_tabs->widget(0);
    // Reparenting hides a widget in Qt, hence the show below; the table's position 255, 570 gives
    // way to the page's top-left corner.
    m_settingsPanel->setParent(clientArea);
    m_settingsPanel->move(0, 0);
    m_settingsPanel->raise();
    m_settingsPanel->show();

    // A refusal here would otherwise go unnoticed; the caller decides whether to say so.
    m_loaded = loadPropertySettings();
}

void PropertiesDialog::fillLists()
{
    QStringList ports;
    for (int number = 1; number <= portCount; ++number)
        ports << QStringLiteral("Com%1").arg(number);
    fill(m_portList, ports);
    fill(m_speedList, speedEntries);
    fill(m_dataBitsList, dataBitsEntries);
    fill(m_parityList, parityEntries);
    fill(m_stopBitsList, stopBitsEntries);
}

// Because the speed list always starts at the preset, writing the composed settings back sets the
// port to 19200 on every load. A handshaking value outside 0 to 3 checks no flow option, leaving
// m_flowChoice as it was; echo always starts Off.
Result<> PropertiesDialog::loadPropertySettings()
{
    fillLists();

    const SettingsFields fields = readSettingsFields(m_port.settings());
    // The speed always starts at the preset; the port's own speed is not shown.
    m_speedList->setCurrentIndex(m_speedList->findText(presetSpeed));
    // A field that matches no entry leaves its list without a selection.
    m_parityList->setCurrentIndex(m_parityList->findText(fields.parity));
    m_dataBitsList->setCurrentIndex(m_dataBitsList->findText(fields.dataBits));
    m_stopBitsList->setCurrentIndex(m_stopBitsList->findText(fields.stopBits));

    // Example: port number 3 selects index 2, Com3; port number 0 or 21 gives -1, no selection.
    const int portIndex = m_port.portNumber() - 1;
    m_portList->setCurrentIndex(portIndex >= 0 && portIndex < m_portList->count() ? portIndex : -1);

    const int handshaking = static_cast<int>(m_port.handshaking());
    if (handshaking >= 0 && handshaking < int(m_flowOptions.size()))
        m_flowOptions[std::size_t(handshaking)]->setChecked(true);
    m_echoOptions[0]->setChecked(true);

    // Failure here is returned rather than shown; load stores it in m_loaded.
    return m_port.setSettings(composedSettings());
}

// An unselected list contributes empty text to the composed settings.
QString PropertiesDialog::composedSettings() const
{
    return composeSettings(m_speedList->currentText(), m_parityList->currentText(),
                           m_dataBitsList->currentText(), m_stopBitsList->currentText());
}

void PropertiesDialog::onFlowChosen(int index)
{
    m_flowChoice = index;
}

void PropertiesDialog::onEchoChosen(int index)
{
    m_echoOn = index == 1;
}

void PropertiesDialog::onCancelClicked()
{
    reject();
}

void PropertiesDialog::showFailure(const QString &description, std::function<void()> then)
{
    MessageBox::openPortFailure(this, description, std::move(then));
}

// Example: with port 1 open and Com4 chosen, newNumber is 4. The port closes and takes number 4,
// and the rest waits for its reopening.
void PropertiesDialog::onOkClicked()
{
    // Every step runs even after a failure; the latest failure is looked at only at
    // the checks below.
    LatestFailure failure;
    const bool echo = m_echoOn;
    const int oldNumber = m_port.portNumber();
    // With the port outside the list nothing is selected: the port number then stays.
    const int newNumber =
        m_portList->currentIndex() >= 0 ? m_portList->currentIndex() + 1 : oldNumber;

    if (newNumber == oldNumber) {
        applySettings(failure, echo);
        return;
    }
    // Read before closing, since the close itself changes isOpen.
    const bool reopen = m_port.isOpen();
    if (reopen)
        m_port.close();
    failure.keep(m_port.setPortNumber(newNumber));
    // A refused number, or a port that was closed to begin with, goes straight on without waiting
    // for an opening.
    if (!failure.failed() && reopen) {
        // The rest follows the port's answer.
        m_reopening = Reopening{failure, echo, oldNumber};
        m_busy = std::make_unique<BusyWindow>(this);
        m_port.open();
        return;
    }
    afterPortNumber(failure, echo, oldNumber);
}

// Ignores openings that OK did not start, such as Port Open's.
void PropertiesDialog::onPortOpenFinished(const Result<> &outcome)
{
    if (!m_reopening)
        return;
    // Clearing m_reopening before going on means a second openFinished finds nothing to finish.
    Reopening reopening = *std::exchange(m_reopening, std::nullopt);
    m_busy.reset();
    reopening.failure.keep(outcome);
    // The check mark follows the port's real state, whether or not the opening succeeded.
    m_portOpenAction.setChecked(m_port.isOpen());
    afterPortNumber(reopening.failure, reopening.echo, reopening.oldNumber);
}

// On failure the old number is restored only after the box closes; the result of that restore is
// discarded, and the port is not reopened here.
void PropertiesDialog::afterPortNumber(const LatestFailure &failure, bool echo, int oldNumber)
{
    if (failure.failed()) {
        // The old number comes back once the failure is closed.
        showFailure(failure.message(),
                    [this, oldNumber] { (void)m_port.setPortNumber(oldNumber); });
        return;
    }
    applySettings(failure, echo);
}

// Takes the failure by value; when keep reports a failure, the box is shown and the dialog neither
// saves nor closes. Settings go first, then handshaking, whose flow index 0 to 3 is cast straight
// to Handshaking in the options' order.
void PropertiesDialog::applySettings(LatestFailure failure, bool echo)
{
    if (!failure.keep(m_port.setSettings(composedSettings()))) {
        showFailure(failure.message(), {});
        return;
    }

    if (!failure.keep(m_port.setHandshaking(static_cast<Handshaking>(m_flowChoice)))) {
        showFailure(failure.message(), {});
        return;
    }

    saveProperties(m_port, echo);
    accept();
}

// Text of the selected port, or empty when none is selected; PortOpenCommand puts it on the status
// bar.
QString PropertiesDialog::portChoice() const
{
    return m_portList->currentText();
}
