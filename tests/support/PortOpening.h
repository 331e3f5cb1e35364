#pragma once

#include "base/Result.h"

class SerialPort;

// The port tells how an opening went by a signal, on a later turn of the event loop;
// these wait for it with the event loop running.

// Opens the port and returns the outcome it told; a failure saying so when it told
// nothing within timeoutMs.
Result<> openAndWait(SerialPort &port, int timeoutMs = 30000);
// Waits until no opening is under way any more: whatever the port told has been heard
// by everyone listening (a window's CONNECT has shown its box and its panels).
bool waitUntilOpened(SerialPort &port, int timeoutMs = 30000);
// Waits until a closed port has let go of its device.
bool waitUntilReleased(SerialPort &port, int timeoutMs = 10000);
