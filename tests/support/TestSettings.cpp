#include "TestSettings.h"
