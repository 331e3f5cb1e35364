#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <optional>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class SerialPortControl;

// The CommPort Properties dialog: port number, line settings, flow control and echo
// for the window's serial port. Constructing it is loading it (it centres itself and
// shows the port's current settings); it deletes itself when it closes, so every
// showing after a close starts from a fresh load.
class frmProperties : public QDialog
{
    Q_OBJECT

public:
    static constexpr auto caption = "CommPort Properties";

    // port is the window's serial port; mnuOpen its "Port Open" item, whose check
    // mark follows the port when OK reopens it.
    frmProperties(SerialPortControl *port, QAction *mnuOpen, QWidget *parent);

    // Fills the lists, shows the port's settings and writes the shown settings back
    // to the port. Throws PortError when the port refuses that text.
    void LoadPropertySettings();

    // What the port said when it refused the settings written back at load, if it did.
    std::optional<QString> loadFailure() const { return m_loadFailure; }

    void cmdOK_Click();
    void cmdCancel_Click();
    void optFlow_Click(int index);
    void optEcho_Click(int index);

    // Index of the selected flow control option: the port's handshaking code.
    int flowChoice = 0;
    // Whether echo "On" is selected.
    bool echoOn = false;

    QTabWidget *tabSettings = nullptr;
    QWidget *fraSettings = nullptr;
    QLabel *Label1 = nullptr;
    QComboBox *cboPort = nullptr;
    QGroupBox *Frame1 = nullptr;
    QComboBox *cboSpeed = nullptr;
    QGroupBox *fraConnection = nullptr;
    QLabel *Label3 = nullptr;
    QComboBox *cboDataBits = nullptr;
    QLabel *Label4 = nullptr;
    QComboBox *cboParity = nullptr;
    QLabel *Label5 = nullptr;
    QComboBox *cboStopBits = nullptr;
    QGroupBox *Frame7 = nullptr;
    std::array<QRadioButton *, 2> optEcho{};
    QGroupBox *Frame5 = nullptr;
    std::array<QRadioButton *, 4> optFlow{};
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

private:
    void buildControls();
    void connectHandlers();
    void Form_Load();
    void fillLists();
    QString composedSettings() const;
    void showFailure(const QString &description);

    SerialPortControl *const m_port;
    QAction *const m_mnuOpen;
    std::optional<QString> m_loadFailure;
};
