#include "app/frmQVTDownloadList.h"

// Not written yet.
void frmQVTDownloadList::mnuOpen_Click() {}
void frmQVTDownloadList::mnuProperties_Click() {}
void frmQVTDownloadList::ClearConnectTime() {}
frmProperties *frmQVTDownloadList::propertiesForm() { return nullptr; }
