#include "PtyPair.h"
