#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

// A control of a window or dialog by its object name, the name its description gives
// it. A missing or differently typed control ends the test program at once, with its
// name, rather than crashing on a null pointer later.
template <typename T> T *control(const QObject &root, const char *name)
{
    T *found = root.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control named %s of the expected type", name);
    return found;
}
