#include "MessageBoxWatcher.h"
