#include "CommonDialog.h"
