#include "frmQVTDownloadList.h"
