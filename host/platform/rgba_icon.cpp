/*
 * Wraps raw RGBA pixels in a GdkPixbuf and encodes that as PNG; an unusable icon yields null in
 * the first step and an error in the second.
 */
#include "host/platform/rgba_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qv::platform {

GdkPixbuf* icon_pixbuf(const RgbaIcon& icon) {
    if (!icon.usable())
        return nullptr;
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.size, icon.size, icon.size * 4);
    // The pixbuf holds its own reference to the copied bytes, and the caller owns the pixbuf.
    g_bytes_unref(bytes);
    return pixbuf;
}

Result<std::string> icon_png(const RgbaIcon& icon) {
    GdkPixbuf* pixbuf = icon_pixbuf(icon);
    if (!pixbuf)
        return Error{"the icon has no pixels"};
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error ? error->message : "cannot encode the icon";
        if (error)
            g_error_free(error);
        return Error{text};
    }
    // Copied by length, since PNG data contains zero bytes.
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

}  // namespace qv::platform
