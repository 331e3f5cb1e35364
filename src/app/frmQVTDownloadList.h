#pragma once

#include "TransferState.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>

class CommonDialog;
class DisplayTextBox;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class SerialPortControl;
class StatusBar;
class frmProperties;

// The program's one window. Handlers are named by control and event; those of the
// list transfer and the port properties live beside the code of their subsystem.
class frmQVTDownloadList : public QMainWindow, public TransferState
{
    Q_OBJECT

public:
    static constexpr auto caption = "QVT Download List V1.0.1";
    static constexpr auto captionDownloading = "Downloading......";
    static constexpr auto captionUploading = "Uploading......";

    explicit frmQVTDownloadList(QWidget *parent = nullptr);
    ~frmQVTDownloadList() override;

    // Procedures the transfer code calls.
    void ButtonsSetting(bool enabled);
    void DisplayMessage(const QString &text);

    // Main window (app/frmQVTDownloadList.cpp)
    void cmdClear1_Click();
    void cmdExit_Click();
    void mnuAbout_Click();
    void mnuClose_Click();
    void mnuSavekey_Click();

    // Port connection (app/PortConnection.cpp)
    void btnConnect_Click();
    void btnDisconnect_Click();
    // What DISCONNECT leaves once the port is closed: both panels empty, the list
    // commands disabled.
    void showDisconnected();

    // List file (transfer/ListFile.cpp)
    void cmdOpenListFile_Click();
    void ReadListFile(const QString &path);

    // List download (transfer/ListDownload.cpp)
    void cmdDownloadList_Click();
    void SendToDevice(const QString &text);

    // Device receive handler (transfer/ReceiveHandler.cpp)
    void MSComm1_OnComm();
    void MSComm1_ConnectionLost(const QString &description);

    // Save received list (transfer/SaveList.cpp)
    void cmdSaveList_Click();

    // CommPort menu (properties/PortOpen.cpp)
    void mnuOpen_Click();
    void mnuProperties_Click();
    void ClearConnectTime();
    // The dialog, loaded (hidden) on first use.
    frmProperties *propertiesForm();

    // How the program ends at once (Exit, Close). Tests put in their own.
    std::function<void()> endProgram = &frmQVTDownloadList::endProgramNow;

    // Visible controls.
    QLabel *lblCOM = nullptr;
    QComboBox *cboPort = nullptr;
    QLabel *lblSettings = nullptr;
    QComboBox *cboSettings = nullptr;
    QPushButton *btnConnect = nullptr;
    QPushButton *btnDisconnect = nullptr;
    QLabel *lblFileName = nullptr;
    QPushButton *cmdOpenListFile = nullptr;
    QLineEdit *txtFileName1 = nullptr;
    QLabel *labReceiver = nullptr;
    QLabel *lblIndicator = nullptr;
    QPushButton *cmdDownloadList = nullptr;
    DisplayTextBox *txtDisplay1 = nullptr;
    QPushButton *cmdSaveList = nullptr;
    QPushButton *cmdClear1 = nullptr;
    QPushButton *cmdExit = nullptr;
    StatusBar *sbrStatus = nullptr;

    // Hidden fields.
    QString txtCOMPort = QStringLiteral("1");
    QString txtSettings = QStringLiteral("19200,N,8,1");
    QString txtFileName;

    // Controls without a face.
    SerialPortControl *MSComm1 = nullptr;
    CommonDialog *OpenLog = nullptr;

    // Menus.
    QMenu *mnuFile = nullptr;
    QAction *mnuSavekey = nullptr;
    QAction *mnuLoadkey = nullptr;
    QMenu *mnuPort = nullptr;
    QAction *mnuOpen = nullptr;
    QAction *mnuProperties = nullptr;
    QAction *mnuClose = nullptr;
    QAction *mnuAbout = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void buildStatusBar();
    void connectHandlers();
    void Form_Load();
    void closePortForShutdown();
    void disconnectSteps();
    static void endProgramNow();

    QSize m_fixedSize;
    QPointer<frmProperties> m_properties;
    bool m_windowClosing = false; // a waiting download ends quietly once set
};
