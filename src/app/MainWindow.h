#pragma once

#include "IndicatorBlink.h"
#include "RepaintPacer.h"
#include "base/LatestFailure.h"
#include "base/Result.h"
#include "transfer/TransferView.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
class TrafficLog;

// The program's one window: the port's choice and its CONNECT and DISCONNECT, the
// list commands, and the display. It is the face of the list transfer, whose
// messages, mode and display it shows.
class MainWindow : public QMainWindow, public TransferView
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Every write and read of the port goes to log, and a copy of an upload that could
    // not be kept is noted there too; a line the log could not write is said once on the
    // standard error.
    void useTrafficLog(TrafficLog &log);

    // How the program ends at once (Exit, Close). Tests put in their own.
    void setEndProgram(std::function<void()> endProgram) { m_endProgram = std::move(endProgram); }
    // The end Exit and Close bring unless told otherwise: at once, no handler runs after.
    static void endProgramNow();
    // Whether the port, closed, still lets the bytes its line had no room for go out.
    bool portStillClosing() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // TransferView: what the list transfer shows; the transfer reaches them through its
    // view.
    void showMessage(const QString &text, MessageKind kind, MessageClosed closed) override;
    void showMode(TransferMode mode) override;
    void blinkIndicator() override;
    // Enables or disables every command of the group together.
    void setCommandsEnabled(bool enabled) override;
    void showPortClosed() override;
    void clearDisplay() override;
    void appendToDisplay(QByteArrayView bytes) override;
    void truncateDisplay(qsizetype length) override;

    // What a download changes while it runs: the window repaints, and the indicator
    // blinks, at most once a frame.
    class DownloadPacing
    {
    public:
        explicit DownloadPacing(MainWindow &window) : m_repaints(&window), m_blink(*window.m_blink)
        {}

    private:
        RepaintPacer m_repaints;
        IndicatorBlink::Pacing m_blink;
    };

    void buildControls();
    void buildMenus();
    void buildStatusBar();
    void connectHandlers();
    void load();
    void closePortForShutdown();
    void disconnectSteps();
    void setListCommandsEnabled(bool enabled);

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
    void onPortOpenFinished(const Result<> &outcome);
    void finishConnect();
    void showConnected();
    void endWhenPortReleased();
    void onPortReopened();
    void onDownloadEnded();
    void onKeepFailed(const QString &message);
    void showWaitingKeepFailure();
    void takeListFile();
    void saveList();

    // A box or dialog of the window's own opens: it stands on top of the transfer's
    // runs and messages, and a download under it waits until the closing returned runs.
    std::function<void()> coverTransfer();
    // A box of the window's own; then runs once it is closed.
    void openBox(const QString &text, QMessageBox::Icon icon, std::function<void()> then = {});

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
    // One for each Download List that has not ended: a second may run inside a first.
    std::vector<std::unique_ptr<DownloadPacing>> m_downloadPacings;
    QPushButton *m_downloadListButton = nullptr;
    DisplayTextBox *m_display = nullptr;
    QPushButton *m_saveListButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_exitButton = nullptr;
    StatusBar *m_statusBar = nullptr;

    // Hidden fields: the port and settings texts CONNECT last took from the boxes, and
    // the full path of the list file chosen with Open List File.
    QLineEdit *m_portText = nullptr;
    QLineEdit *m_settingsText = nullptr;
    QLineEdit *m_listFilePath = nullptr;

    // Menus.
    QMenu *m_fileMenu = nullptr;
    QAction *m_saveKeyAction = nullptr;
    QAction *m_loadKeyAction = nullptr;
    QMenu *m_portMenu = nullptr;
    QAction *m_portOpenAction = nullptr;
    QAction *m_propertiesAction = nullptr;
    QAction *m_closeAction = nullptr;
    QAction *m_aboutAction = nullptr;

    SerialPort *m_port = nullptr;
    PortWatcher *m_portWatcher = nullptr;
    FileDialog *m_fileDialog = nullptr;
    ListTransfer *m_transfer = nullptr;
    PortOpenCommand *m_portOpen = nullptr;
    TrafficLog *m_log = nullptr;

    // The transfer's messages still open, and a failure to keep an upload that waits for
    // them to close: it is told once a run, after the upload's own message.
    int m_openMessages = 0;
    QString m_waitingKeepFailure;
    bool m_keepFailureTold = false;

    // CONNECT between its open and the port's answer: the latest failure of its steps,
    // and the window kept busy meanwhile.
    std::optional<LatestFailure> m_connecting;
    std::unique_ptr<BusyWindow> m_busy;

    QSize m_fixedSize;
    std::function<void()> m_endProgram = &MainWindow::endProgramNow;
};
