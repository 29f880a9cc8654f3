/*
 * Paths and text convert through the native byte string unchanged, with no encoding step.
 */
#include "platform/path_text.h"

namespace larkspire::platform {

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(text); }

}  // namespace larkspire::platform
