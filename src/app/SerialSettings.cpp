#include "SerialSettings.h"
