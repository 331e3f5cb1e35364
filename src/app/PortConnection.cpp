#include "app/frmQVTDownloadList.h"

// Not written yet.
void frmQVTDownloadList::btnConnect_Click() {}
void frmQVTDownloadList::btnDisconnect_Click() {}
