/*
 * Writes the status bar's "Status" and "Settings" panels by key. Those panels must have been added
 * under these keys, or setPanelText warns and changes nothing.
 */
#include "PortStatus.h"

#include "StatusBar.h"

namespace PortStatus {

namespace {

const QString statusKey = QStringLiteral("Status");
const QString settingsKey = QStringLiteral("Settings");
const QString status = QStringLiteral("Status: ");
const QString setting = QStringLiteral("Setting: ");

} // namespace

void showOpen(StatusBar &bar, const QString &settings, const QString &port)
{
    bar.setPanelText(statusKey, status + QStringLiteral("Open"));
    // For settings "19200,N,8,1" and port "1", the panel reads "Setting: 19200,N,8,1  Port: 1".
    bar.setPanelText(settingsKey, setting + settings + QStringLiteral("  Port: ") + port);
}

void showClosed(StatusBar &bar)
{
    bar.setPanelText(statusKey, status);
    bar.setPanelText(settingsKey, setting);
}

void clear(StatusBar &bar)
{
    bar.setPanelText(statusKey, QString());
    bar.setPanelText(settingsKey, QString());
}

} // namespace PortStatus
