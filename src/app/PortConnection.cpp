/*
 * Connects and disconnects the window's serial port and keeps the list buttons and status bar in
 * step with whether the port is open. Each port step runs through LatestFailure, which takes what
 * a step throws and keeps only the last description, so a click shows at most one message box.
 * Connect first closes an open port, then applies the chosen port number and settings, and then
 * toggles the port.
 */
#include "LatestFailure.h"
#include "MessageBox.h"
#include "PortNumber.h"
#include "PortStatus.h"
#include "SerialPortControl.h"
#include "frmQVTDownloadList.h"

#include <QComboBox>
#include <QPushButton>

void frmQVTDownloadList::showDisconnected()
{
    // Empties the status panels and turns off the three list commands that need an open port.
    PortStatus::clear(*sbrStatus);
    cmdOpenListFile->setEnabled(false);
    cmdDownloadList->setEnabled(false);
    cmdSaveList->setEnabled(false);
}

// The DISCONNECT steps; a step that fails throws and skips the rest.
void frmQVTDownloadList::disconnectSteps()
{
    // A port that is already closed is not touched, and the panels and buttons keep their state.
    if (!MSComm1->PortOpen())
        return;
    MSComm1->setPortOpen(false);
    showDisconnected();
}

void frmQVTDownloadList::btnDisconnect_Click()
{
    LatestFailure failure;
    failure.run([this] { disconnectSteps(); });
    if (failure.failed())
        MessageBox::showPortFailure(this, failure.description());
}

void frmQVTDownloadList::btnConnect_Click()
{
    // Every step runs even when an earlier one failed; only the latest failure is shown.
    LatestFailure failure;
    failure.run([this] { disconnectSteps(); });

    // The typed texts are kept even when a step fails, so the status bar can name the port as
    // typed.
    txtCOMPort = cboPort->currentText();
    txtSettings = cboSettings->currentText();

    // The text becomes either a port number or a description of why it is refused. A refused
    // number is recorded as the failure, and CommPort keeps its old value.
    const auto number = parsePortNumber(txtCOMPort);
    if (const auto *description = std::get_if<QString>(&number))
        failure.record(*description);
    else
        failure.run([this, &number] { MSComm1->setCommPort(std::get<int>(number)); });

    failure.run([this] { MSComm1->setSettings(txtSettings); });
    // After a successful disconnect this opens the port. If the disconnect threw and the port is
    // still open, this closes it instead.
    failure.run([this] { MSComm1->setPortOpen(!MSComm1->PortOpen()); });

    if (failure.failed())
        MessageBox::showPortFailure(this, failure.description());

    // The port's state is read afresh, so the panels and buttons match it whichever steps failed.
    if (MSComm1->PortOpen()) {
        PortStatus::showOpen(*sbrStatus, MSComm1->Settings(), txtCOMPort);
        cmdOpenListFile->setEnabled(true);
        cmdDownloadList->setEnabled(true);
        cmdSaveList->setEnabled(true);
    } else {
        PortStatus::showClosed(*sbrStatus);
    }
}
