#pragma once

#include "base/Result.h"
#include "widgets/BoxCover.h"

#include <QObject>
#include <QPointer>
#include <memory>

class BusyWindow;
class PropertiesDialog;
class QAction;
class QWidget;
class SerialPort;
class StatusBar;

// The CommPort menu's Port Open and Properties... commands. The dialog is loaded
// (hidden) on first use and kept until it closes.
class PortOpenCommand : public QObject
{
    Q_OBJECT

public:
    // window is the parent of the dialog and of every box shown; cover is told of each
    // of them as it opens.
    PortOpenCommand(SerialPort &port, QAction &portOpenAction, StatusBar &statusBar, BoxCover cover,
                    QWidget *window);
    ~PortOpenCommand() override;

    // The dialog, loaded on first use.
    PropertiesDialog *dialog();

public slots:
    // Port Open: opens a closed port and closes an open one. An opening goes on when
    // the port answers, the window kept busy meanwhile.
    void toggle();
    // Properties...: shows the dialog while the port is closed.
    void showProperties();

private:
    void onPortOpenFinished(const Result<> &outcome);
    void finishToggle(const Result<> &outcome);
    void showToggled();
    void openDialog(PropertiesDialog &dialog);
    void clearConnectTime();

    SerialPort &m_port;
    QAction &m_portOpenAction;
    StatusBar &m_statusBar;
    const BoxCover m_cover;
    QWidget *const m_window;
    QPointer<PropertiesDialog> m_dialog;
    // Set while the port opens for Port Open.
    std::unique_ptr<BusyWindow> m_opening;
};
