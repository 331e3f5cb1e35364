#include "WindowShutdown.h"

#include <QCoreApplication>
#include <QWidget>

WindowShutdown::WindowShutdown(QWidget &window, QObject *parent) : QObject(parent)
{
    connect(&m_signals, &QuitSignals::quitRequested, this, [&window] {
        window.close();
        // Every event loop ends with it, a message box's or a download's included.
        QCoreApplication::quit();
    });
}
