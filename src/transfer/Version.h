#pragma once

// The program's version, from the project's own (CMakeLists.txt).
inline constexpr auto programVersion = QVT_VERSION;
