#pragma once

#include "IndicatorBlink.h"
#include "base/LatestFailure.h"
#include "transfer/TransferView.h"

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class BusyWindow;
class DisplayTextBox;
class FileDialog;
class ListTransfer;
class PortOpenCommand;
class PortWatcher;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class SerialPort;
class StatusBar;

// The program's one window: the port's choice and its CONNECT and DISCONNECT, the
// list commands, and the display. It is the face of the list transfer, whose
// messages, mode and display it shows.
class MainWindow : public QMainWindow, private TransferView
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    SerialPort &serialPort() const { return *m_port; }
    ListTransfer &transfer() const { return *m_transfer; }
    FileDialog &fileDialog() const { return *m_fileDialog; }
    PortOpenCommand &portOpenCommand() const { return *m_portOpen; }
    PortWatcher &portWatcher() const { return *m_portWatcher; }

    // The port and settings texts CONNECT last took from the boxes.
    QString portText() const { return m_portText; }
    QString settingsText() const { return m_settingsText; }
    // The list file chosen with Open List File; empty until one is.
    QString listFilePath() const { return m_listFilePath; }
    void setListFilePath(const QString &path) { m_listFilePath = path; }

    // Enables or disables every command of the group together.
    void setCommandsEnabled(bool enabled) override;
    // A modal message with an OK button, no icon.
    void showMessage(const QString &text) { showMessage(text, MessageKind::Outcome); }

    // How the program ends at once (Exit, Close). Tests put in their own.
    void setEndProgram(std::function<void()> endProgram) { m_endProgram = std::move(endProgram); }
    // The end Exit and Close bring unless told otherwise: at once, no handler runs after.
    static void endProgramNow();

public slots:
    void onConnectClicked();
    void onDisconnectClicked();
    void onOpenListFileClicked();
    void onDownloadListClicked();
    void onSaveListClicked();
    void onClearClicked();
    void onExitClicked();
    void onAboutTriggered();
    void onCloseTriggered();
    void onSaveKeyTriggered();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // TransferView
    void showMessage(const QString &text, MessageKind kind) override;
    void showMode(TransferMode mode) override;
    void blinkIndicator() override;
    void showPortClosed() override;
    void clearDisplay() override;
    void appendToDisplay(QByteArrayView bytes) override;
    void truncateDisplay(qsizetype length) override;

    void buildControls();
    void buildMenus();
    void buildStatusBar();
    void connectHandlers();
    void load();
    void closePortForShutdown();
    void disconnectSteps();
    void onPortOpenFinished(const Result<> &outcome);
    void finishConnect();
    void endWhenPortReleased();
    void setListCommandsEnabled(bool enabled);
    void onPortReopened();

    // Visible controls.
    QLabel *m_comLabel = nullptr;
    QComboBox *m_portBox = nullptr;
    QLabel *m_settingsLabel = nullptr;
    QComboBox *m_settingsBox = nullptr;
    QPushButton *m_connectButton = nullptr;
    QPushButton *m_disconnectButton = nullptr;
    QLabel *m_fileNameLabel = nullptr;
    QPushButton *m_openListFileButton = nullptr;
    QLineEdit *m_fileNameBox = nullptr;
    QLabel *m_receiverLabel = nullptr;
    QLabel *m_indicator = nullptr;
    IndicatorBlink *m_blink = nullptr;
    // While an upload runs; a download paces the blink for as long as it runs.
    std::optional<IndicatorBlink::Pacing> m_uploadBlinkPacing;
    QPushButton *m_downloadListButton = nullptr;
    DisplayTextBox *m_display = nullptr;
    QPushButton *m_saveListButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_exitButton = nullptr;
    StatusBar *m_statusBar = nullptr;

    // Menus.
    QMenu *m_fileMenu = nullptr;
    QAction *m_saveKeyAction = nullptr;
    QAction *m_loadKeyAction = nullptr;
    QMenu *m_portMenu = nullptr;
    QAction *m_portOpenAction = nullptr;
    QAction *m_propertiesAction = nullptr;
    QAction *m_closeAction = nullptr;
    QAction *m_aboutAction = nullptr;

    QString m_portText = QStringLiteral("1");
    QString m_settingsText = QStringLiteral("19200,N,8,1");
    QString m_listFilePath;

    SerialPort *m_port = nullptr;
    PortWatcher *m_portWatcher = nullptr;
    FileDialog *m_fileDialog = nullptr;
    ListTransfer *m_transfer = nullptr;
    PortOpenCommand *m_portOpen = nullptr;

    // CONNECT between its open and the port's answer: the latest failure of its steps,
    // and the window kept busy meanwhile.
    std::optional<LatestFailure> m_connecting;
    std::unique_ptr<BusyWindow> m_busy;

    QSize m_fixedSize;
    std::function<void()> m_endProgram = &MainWindow::endProgramNow;
};
