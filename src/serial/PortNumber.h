#pragma once

#include "base/Result.h"

#include <QString>

// The port text as the user typed it, turned into a port number: blanks around it
// are ignored; decimal digits only, no sign, no fraction; it must fit 16 bits.
// Whether the serial port takes the number is its own business.
Result<int> parsePortNumber(const QString &text);

// Text the user gave, as a message repeats it: cut short when it is long, so that a
// pasted page does not come back whole.
QString shownInput(const QString &text);
