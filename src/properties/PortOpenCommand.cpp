#include "PortOpenCommand.h"

#include "PropertiesDialog.h"
#include "base/LatestFailure.h"
#include "serial/SerialPort.h"
#include "widgets/BusyWindow.h"
#include "widgets/MessageBox.h"
#include "widgets/PortStatus.h"
#include "widgets/StatusBar.h"

#include <QAction>
#include <QPointer>
#include <QWidget>

PortOpenCommand::PortOpenCommand(SerialPort &port, QAction &portOpenAction, StatusBar &statusBar,
                                 BoxCover cover, QWidget *window)
    : QObject(window), m_port(port), m_portOpenAction(portOpenAction), m_statusBar(statusBar),
      m_cover(std::move(cover)), m_window(window)
{
    connect(&m_port, &SerialPort::openFinished, this, &PortOpenCommand::onPortOpenFinished);
}

PortOpenCommand::~PortOpenCommand() = default;

void PortOpenCommand::toggle()
{
    if (m_port.isOpen()) {
        m_port.close();
        finishToggle({});
        return;
    }
    m_opening = std::make_unique<BusyWindow>(m_window);
    m_port.open();
}

void PortOpenCommand::onPortOpenFinished(const Result<> &outcome)
{
    // Only the opening Port Open started.
    if (!m_opening)
        return;
    m_opening.reset();
    finishToggle(outcome);
}

void PortOpenCommand::finishToggle(const Result<> &outcome)
{
    // Only a failure of the toggle itself is reported; the later steps carry on quietly.
    LatestFailure failure;
    failure.keep(outcome);
    if (failure.failed()) {
        MessageBox::openPortFailure(m_window, failure.message(), [this, closed = m_cover()] {
            showToggled();
            closed();
        });
        return;
    }
    showToggled();
}

// The rest of Port Open, once its failure, if any, has been closed.
void PortOpenCommand::showToggled()
{
    m_portOpenAction.setChecked(m_port.isOpen());

    if (m_port.isOpen()) {
        // The port name comes first: loading the dialog writes its settings back to the
        // port, and the panel should show the settings that are then in force.
        const QString portName = dialog()->portChoice();
        PortStatus::showOpen(m_statusBar, m_port.settings(), portName);
        m_port.discardReceived();
    } else {
        PortStatus::showClosed(m_statusBar);
        clearConnectTime();
    }
}

void PortOpenCommand::clearConnectTime()
{
    m_statusBar.setPanelText(QStringLiteral("ConnectTime"), QString());
}

void PortOpenCommand::showProperties()
{
    if (m_port.isOpen())
        return;

    // A dialog that Port Open loaded hidden is shown as it was loaded.
    const bool loadsNow = m_dialog.isNull();
    PropertiesDialog *shown = dialog();
    const Result<> &loaded = shown->loaded();
    if (!loadsNow || loaded) {
        openDialog(*shown);
        return;
    }
    // The dialog follows the refusal of the settings it loaded, once that is closed.
    MessageBox::openPortFailure(
        m_window, loaded.failure().message(),
        [this, shown = QPointer<PropertiesDialog>(shown), closed = m_cover()] {
            if (shown)
                openDialog(*shown);
            closed();
        });
}

void PortOpenCommand::openDialog(PropertiesDialog &dialog)
{
    MessageBox::openModal(dialog, m_cover());
}

PropertiesDialog *PortOpenCommand::dialog()
{
    if (m_dialog.isNull())
        m_dialog = new PropertiesDialog(m_port, m_portOpenAction, m_window);
    return m_dialog;
}
