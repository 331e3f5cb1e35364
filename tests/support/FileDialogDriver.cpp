#include "FileDialogDriver.h"
