#pragma once

#include "base/Result.h"

#include <QString>

// The port numbers the program serves.
constexpr int lowestPortNumber = 1;
constexpr int highestPortNumber = 255;

// number, when the program serves it; otherwise refused with the sentence every face
// shows for it: "Port number 0 is not valid: choose a port from 1 to 255."
Result<int> portNumberInRange(int number);

// The port text as the user typed it, turned into a port number: blanks around it
// are ignored; decimal digits only, no sign, no fraction; it must fit 16 bits.
// Whether the serial port takes the number is its own business.
Result<int> parsePortNumber(const QString &text);

// Text the user gave, as a message repeats it: cut short when it is long, so that a
// pasted page does not come back whole.
QString shownInput(const QString &text);
