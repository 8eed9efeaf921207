#pragma once
// A square icon of 8-bit RGBA pixels, row by row, and the forms the desktop
// takes it in.

#include <span>
#include <string>

#include "host/core/result.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace qv::platform {

struct RgbaIcon {
    int size = 0;
    std::span<const unsigned char> pixels;  // size * size * 4 bytes

    bool usable() const { return size > 0 && pixels.size() == static_cast<size_t>(size) * size * 4; }
};

// A new pixbuf over a copy of the pixels; null when the icon is not usable.
GdkPixbuf* icon_pixbuf(const RgbaIcon& icon);

// The icon as a PNG file's bytes.
Result<std::string> icon_png(const RgbaIcon& icon);

}  // namespace qv::platform
