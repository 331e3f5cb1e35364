#include "SerialPortControl.h"
