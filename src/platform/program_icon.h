// The program's own icon, the default window icon: RGBA pixels, rows from the top.
//
// Windows (windows/program_icon.cpp): icon resource 32512 of the program's module (an icon group
// of 16 to 256 pixels square, 32 bits a pixel, compiled in from configuration/program.rc) at the
// system's standard icon size. Linux (linux/program_icon.cpp): the PNG carried in the program.
// None when the program carries no icon, it is monochrome, or it cannot be read; the reason is
// dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace larkspire::platform {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel: red, green, blue, alpha
};

// The resource number of the program's icon group on Windows.
inline constexpr int program_icon_resource = 32512;

[[nodiscard]] std::optional<IconImage> program_icon();

}  // namespace larkspire::platform
