#pragma once

// Positions and sizes of the window and the dialog are designed in twips: 1440 per
// inch, 15 per pixel at 96 dpi.
namespace Twips {

inline constexpr int perPixel = 15;

constexpr int toPixels(int twips)
{
    return twips / perPixel;
}

} // namespace Twips
