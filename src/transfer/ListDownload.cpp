#include "app/frmQVTDownloadList.h"

// Not written yet.
void frmQVTDownloadList::cmdDownloadList_Click() {}
void frmQVTDownloadList::SendToDevice(const QString &) {}
