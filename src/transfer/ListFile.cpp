#include "app/frmQVTDownloadList.h"

// Not written yet.
void frmQVTDownloadList::cmdOpenListFile_Click() {}
void frmQVTDownloadList::ReadListFile(const QString &) {}
