#include "frmProperties.h"
