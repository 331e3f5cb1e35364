#include "LineEventCounters.h"
