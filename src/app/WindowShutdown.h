#pragma once

#include "base/QuitSignals.h"

#include <QObject>

class QWidget;

// Ends the window when the system asks the program to end: SIGTERM from a session
// manager or kill, SIGHUP when its terminal goes, SIGINT. It ends as closing the window
// does, so that the port closes and its lock is released for the next user, and nothing
// more is written to it.
class WindowShutdown : public QObject
{
    Q_OBJECT

public:
    explicit WindowShutdown(QWidget &window, QObject *parent = nullptr);

private:
    QuitSignals m_signals;
};
