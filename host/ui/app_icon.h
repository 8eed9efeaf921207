#pragma once
// The application's icon, compiled in: the window's icon and the one the
// desktop entry names.

#include <span>

namespace qv {

inline constexpr int app_icon_size = 64;

// 64 x 64 pixels of 8-bit RGBA, row by row: 16,384 bytes.
std::span<const unsigned char> app_icon_rgba();

}  // namespace qv
