// Icons as RGBA pixels, the steps of program_icon() on their own for the tests.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/program_icon.h"

namespace larkspire::platform {

// The icon's pixels at `width` × `height`, from its colour bitmap (its alpha, or where no pixel
// has any, opaque where the mask is clear); none for a monochrome icon or one that cannot be read.
// The icon stays the caller's.
[[nodiscard]] std::optional<IconImage> icon_pixels(HICON icon, int width, int height);

// Icon resource `id` of `module` at `width` × `height`; none when it is missing or cannot be read.
[[nodiscard]] std::optional<IconImage> icon_resource_pixels(HMODULE module, int id, int width, int height);

}  // namespace larkspire::platform
