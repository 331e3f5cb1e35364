#include "SettingsFields.h"
