/*
 * Reads the program's icon resource as RGBA pixels at the system icon size. IconBitmaps owns the
 * two bitmaps that GetIconInfo hands out, and bgra_rows reads each one as top-down 32-bit pixels.
 * icon_pixels takes alpha from the colour bitmap, or from the mask when no pixel has any, and then
 * swaps blue and red to get RGBA.
 */
#include "platform/program_icon.h"

#include <cstddef>
#include <utility>

#include "platform/windows/icon_image.h"

namespace larkspire::platform {
namespace {

// Both bitmaps of an icon, released when this goes.
struct IconBitmaps {
    ICONINFO info{};
    bool read = false;
    // GetIconInfo creates the bitmaps for the caller, so the destructor deletes them, including
    // after a partial read.
    explicit IconBitmaps(HICON icon) : read(GetIconInfo(icon, &info) != FALSE) {}
    ~IconBitmaps() {
        if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
        if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    }
    IconBitmaps(const IconBitmaps&) = delete;
    IconBitmaps& operator=(const IconBitmaps&) = delete;
};

// The bitmap as 32-bit pixels (blue, green, red, alpha), rows from the top; none when fewer rows
// than `height` are read.
std::optional<std::vector<std::uint8_t>> bgra_rows(HBITMAP bitmap, int width, int height) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // negative: top-down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // Four bytes per pixel, for example 32 × 32 gives 4096 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return std::nullopt;
    // GetDIBits converts to the 32-bit format requested and returns the number of rows copied.
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows < height) return std::nullopt;
    return pixels;
}

}  // namespace

std::optional<IconImage> icon_pixels(HICON icon, int width, int height) {
    IconBitmaps bitmaps(icon);
    if (!bitmaps.read || bitmaps.info.hbmColor == nullptr) return std::nullopt;  // monochrome
    auto pixels = bgra_rows(bitmaps.info.hbmColor, width, height);
    if (!pixels) return std::nullopt;
    bool any_alpha = false;
    // One nonzero alpha byte anywhere means the icon carries its own alpha.
    for (std::size_t i = 3; i < pixels->size(); i += 4) any_alpha = any_alpha || (*pixels)[i] != 0;
    if (!any_alpha) {
        // An icon without alpha: opaque where its mask is clear.
        auto mask = bgra_rows(bitmaps.info.hbmMask, width, height);
        if (!mask) return std::nullopt;
        // A mask pixel read as 32-bit is black (blue byte 0) where the icon is opaque.
        for (std::size_t i = 0; i < pixels->size(); i += 4) (*pixels)[i + 3] = (*mask)[i] == 0 ? 255 : 0;
    }
    // Swapping bytes 0 and 2 turns BGRA into RGBA.
    for (std::size_t i = 0; i < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);
    return IconImage{width, height, std::move(*pixels)};
}

std::optional<IconImage> icon_resource_pixels(HMODULE module, int id, int width, int height) {
    auto icon =
        static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (icon == nullptr) return std::nullopt;
    auto pixels = icon_pixels(icon, width, height);
    // Without LR_SHARED, LoadImageW returns an icon the caller must destroy.
    DestroyIcon(icon);
    return pixels;
}

std::optional<IconImage> program_icon() {
    auto size = [](int metric) {
        const int value = GetSystemMetrics(metric);
        // A metric below 1 means the query failed, so 32 is used instead.
        return value < 1 ? 32 : value;
    };
    return icon_resource_pixels(GetModuleHandleW(nullptr), program_icon_resource, size(SM_CXICON), size(SM_CYICON));
}

}  // namespace larkspire::platform
