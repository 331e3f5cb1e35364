#pragma once

#include <QString>

class StatusBar;

// What the status bar panels "Status" and "Settings" say about the port. Their texts
// are built from the pieces "Status: ", "Open", "Setting: " and "  Port: ".
namespace PortStatus {

// "Status: Open" and "Setting: <settings>  Port: <port>".
void showOpen(StatusBar &bar, const QString &settings, const QString &port);
// An open that left the port closed: "Status: " and "Setting: ".
void showClosed(StatusBar &bar);
// The port was closed on purpose: both panels empty.
void clear(StatusBar &bar);

} // namespace PortStatus
