#include "DisplayTextBox.h"
