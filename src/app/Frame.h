#pragma once

// A frame at 60 Hz. Changes that come faster than this (records going out, an upload
// coming in) reach the screen together, once a frame.
namespace Frame {
constexpr int ms = 16;
} // namespace Frame
