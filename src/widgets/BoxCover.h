#pragma once

#include <functional>

// A box or dialog of the window's own stands on top of whatever it covers (a download
// that waits), which does not go on until it is closed. Called as one opens, it returns
// what is to run once that one has closed.
using BoxCover = std::function<std::function<void()>()>;
