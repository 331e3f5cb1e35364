#include "ShownWindow.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

void waitUntilShown(QWidget &window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window did not appear on screen");
    // The paints the start asked for.
    QCoreApplication::processEvents();
}
