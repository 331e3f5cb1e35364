#pragma once

#include <QString>
#include <system_error>

// The system's words for an errno value, as strerror() gives them, without the buffer
// strerror() shares between threads: kept copies are written on a thread of their own.
inline QString systemErrorText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}
