#include "app/frmQVTDownloadList.h"

// Not written yet.
void frmQVTDownloadList::cmdSaveList_Click() {}
