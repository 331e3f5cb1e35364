#include "LatestFailure.h"
#include "MessageBox.h"
#include "PortNumber.h"
#include "SerialPortControl.h"
#include "StatusBar.h"
#include "StatusTexts.h"
#include "frmQVTDownloadList.h"

#include <QComboBox>
#include <QPushButton>

namespace {

void enableListCommands(frmQVTDownloadList &window, bool enabled)
{
    window.cmdOpenListFile->setEnabled(enabled);
    window.cmdDownloadList->setEnabled(enabled);
    window.cmdSaveList->setEnabled(enabled);
}

// The DISCONNECT steps; a step that fails throws and skips the rest.
void disconnectSteps(frmQVTDownloadList &window)
{
    if (!window.MSComm1->PortOpen())
        return;
    window.MSComm1->setPortOpen(false);
    window.sbrStatus->setPanelText(QStringLiteral("Status"), QString());
    window.sbrStatus->setPanelText(QStringLiteral("Settings"), QString());
    enableListCommands(window, false);
}

} // namespace

void frmQVTDownloadList::btnDisconnect_Click()
{
    LatestFailure failure;
    failure.run([this] { disconnectSteps(*this); });
    if (failure.failed())
        MessageBox::showPortFailure(this, failure.description());
}

void frmQVTDownloadList::btnConnect_Click()
{
    // Every step runs even when an earlier one failed; only the latest failure is shown.
    LatestFailure failure;
    failure.run([this] { disconnectSteps(*this); });

    txtCOMPort = cboPort->currentText();
    txtSettings = cboSettings->currentText();

    const auto number = parsePortNumber(txtCOMPort);
    if (const auto *description = std::get_if<QString>(&number))
        failure.record(*description);
    else
        failure.run([this, &number] { MSComm1->setCommPort(std::get<int>(number)); });

    failure.run([this] { MSComm1->setSettings(txtSettings); });
    failure.run([this] { MSComm1->setPortOpen(!MSComm1->PortOpen()); });

    if (failure.failed())
        MessageBox::showPortFailure(this, failure.description());

    if (MSComm1->PortOpen()) {
        sbrStatus->setPanelText(QStringLiteral("Status"),
                                QString::fromLatin1(StatusTexts::status) + StatusTexts::open);
        sbrStatus->setPanelText(QStringLiteral("Settings"),
                                QString::fromLatin1(StatusTexts::setting) + MSComm1->Settings() +
                                    StatusTexts::port + txtCOMPort);
        enableListCommands(*this, true);
    } else {
        sbrStatus->setPanelText(QStringLiteral("Status"), QString::fromLatin1(StatusTexts::status));
        sbrStatus->setPanelText(QStringLiteral("Settings"),
                                QString::fromLatin1(StatusTexts::setting));
    }
}
