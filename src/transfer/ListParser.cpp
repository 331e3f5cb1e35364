#include "ListParser.h"
