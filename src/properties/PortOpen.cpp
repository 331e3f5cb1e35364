#include "app/LatestFailure.h"
#include "app/MessageBox.h"
#include "app/PortStatus.h"
#include "app/StatusBar.h"
#include "app/SerialPortControl.h"
#include "app/frmQVTDownloadList.h"
#include "frmProperties.h"

#include <QAction>
#include <QComboBox>

void frmQVTDownloadList::mnuOpen_Click()
{
    // Only a failure of the toggle itself is reported; the later steps carry on quietly.
    LatestFailure failure;
    failure.run([this] { MSComm1->setPortOpen(!MSComm1->PortOpen()); });
    if (failure.failed())
        MessageBox::showPortFailure(this, failure.description());

    mnuOpen->setChecked(MSComm1->PortOpen());

    if (MSComm1->PortOpen()) {
        // The port name comes first: loading the dialog writes its settings back to the
        // port, and the panel should show the settings that are then in force.
        const QString portName = propertiesForm()->cboPort->currentText();
        PortStatus::showOpen(*sbrStatus, MSComm1->Settings(), portName);
        failure.run([this] { MSComm1->setInBufferCount(0); });
    } else {
        PortStatus::showClosed(*sbrStatus);
        ClearConnectTime();
    }
}

void frmQVTDownloadList::ClearConnectTime()
{
    sbrStatus->setPanelText(QStringLiteral("ConnectTime"), QString());
}

void frmQVTDownloadList::mnuProperties_Click()
{
    if (MSComm1->PortOpen())
        return;

    // A dialog that the Port Open command loaded hidden is shown as it was loaded.
    const bool loadsNow = m_properties.isNull();
    frmProperties *dialog = propertiesForm();
    if (const auto refusal = dialog->loadFailure(); loadsNow && refusal)
        MessageBox::showPortFailure(this, *refusal);
    dialog->exec();
}

frmProperties *frmQVTDownloadList::propertiesForm()
{
    if (m_properties.isNull())
        m_properties = new frmProperties(MSComm1, mnuOpen, this);
    return m_properties;
}
