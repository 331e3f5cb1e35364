#pragma once

// The program's version, from the project's own (CMakeLists.txt). It is defined in a
// file generated at configure time, so that a new version recompiles that file alone.
extern const char programVersion[];
