#pragma once

// The pieces the status bar panels "Status" and "Settings" are built from.
namespace StatusTexts {

inline constexpr auto status = "Status: ";
inline constexpr auto open = "Open";
inline constexpr auto setting = "Setting: ";
inline constexpr auto port = "  Port: ";

} // namespace StatusTexts
