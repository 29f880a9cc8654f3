/*
 * Decodes the embedded PNG through a GdkPixbuf loader and copies its pixels into an IconImage as
 * tightly packed RGBA rows, top row first.
 */
#include "platform/program_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>

#include "platform/linux/program_icon_png.h"

namespace larkspire::platform {

std::optional<IconImage> program_icon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Closing the loader finishes decoding; both calls must succeed before a pixbuf is asked for.
    bool written = gdk_pixbuf_loader_write(loader, program_icon_png, sizeof program_icon_png, nullptr) &&
                   gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<IconImage> icon;
    // Only 8-bit RGBA is copied; any other layout leaves the result empty.
    if (pixbuf != nullptr && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
        gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
        IconImage made{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
        // Rows may be padded to the stride, so each row copies width times 4 bytes: width 3 takes
        // 12 bytes even from a 16-byte stride.
        auto row_bytes = static_cast<std::size_t>(made.width) * 4;
        for (int row = 0; row < made.height; ++row)
            made.rgba.insert(made.rgba.end(), pixels + static_cast<std::size_t>(row) * stride,
                             pixels + static_cast<std::size_t>(row) * stride + row_bytes);
        icon = std::move(made);
    }
    g_object_unref(loader);
    return icon;
}

}  // namespace larkspire::platform
