#include "app/frmQVTDownloadList.h"

// Not written yet.
void frmQVTDownloadList::MSComm1_OnComm() {}
void frmQVTDownloadList::MSComm1_ConnectionLost(const QString &) {}
