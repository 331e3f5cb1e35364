#pragma once

#include "base/LatestFailure.h"
#include "base/Result.h"

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class BusyWindow;
class QAction;
class QComboBox;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class SerialPort;

// The CommPort Properties dialog: port number, line settings, flow control and echo
// for the window's serial port. Constructing it is loading it (it centres itself and
// shows the port's current settings); it deletes itself when it closes, so every
// showing after a close starts from a fresh load.
class PropertiesDialog : public QDialog
{
    Q_OBJECT
    // The flow control option chosen: the port's handshaking code.
    Q_PROPERTY(int flowChoice READ flowChoice)
    // Whether echo "On" is chosen.
    Q_PROPERTY(bool echoOn READ echoOn)

public:
    // port is the window's serial port; portOpenAction the "Port Open" item, whose
    // check mark follows the port when OK reopens it.
    PropertiesDialog(SerialPort &port, QAction &portOpenAction, QWidget *parent);
    ~PropertiesDialog() override;

    // Fills the lists, shows the port's settings and writes the shown settings back
    // to the port; fails when the port refuses that text.
    Result<> loadPropertySettings();

    // How writing the shown settings back to the port went at load.
    const Result<> &loaded() const { return m_loaded; }

    // The port entry chosen, such as "Com3"; empty when none is.
    QString portChoice() const;

public slots:
    void onOkClicked();
    void onCancelClicked();
    void onFlowChosen(int index);
    void onEchoChosen(int index);

private:
    // OK between reopening the port on its new number and the port's answer.
    struct Reopening
    {
        LatestFailure failure;
        bool echo = false;
        int oldNumber = 0;
    };

    int flowChoice() const { return m_flowChoice; }
    bool echoOn() const { return m_echoOn; }
    void onPortOpenFinished(const Result<> &outcome);
    void afterPortNumber(const LatestFailure &failure, bool echo, int oldNumber);
    void applySettings(LatestFailure failure, bool echo);
    void buildControls();
    void connectHandlers();
    void load();
    void fillLists();
    QString composedSettings() const;
    void showFailure(const QString &description, std::function<void()> then);

    SerialPort &m_port;
    QAction &m_portOpenAction;
    Result<> m_loaded;
    std::optional<Reopening> m_reopening;
    std::unique_ptr<BusyWindow> m_busy;
    int m_flowChoice = 0;
    bool m_echoOn = false;

    QTabWidget *m_tabs = nullptr;
    QWidget *m_settingsPanel = nullptr;
    QComboBox *m_portList = nullptr;
    QComboBox *m_speedList = nullptr;
    QComboBox *m_dataBitsList = nullptr;
    QComboBox *m_parityList = nullptr;
    QComboBox *m_stopBitsList = nullptr;
    std::array<QRadioButton *, 2> m_echoOptions{};
    std::array<QRadioButton *, 4> m_flowOptions{};
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
