// Paths as the program's texts (UTF-8) and back. std::filesystem's own narrow strings are the ANSI
// code page on Windows, so every path that becomes text, or text that becomes a path, goes through
// here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace larkspire::platform {

// Linux: the path's bytes as they are. Windows: UTF-8; an unpaired surrogate keeps its own three
// bytes (as WTF-8 has it), which no UTF-8 check accepts, so such a path is never taken for text.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The path that a UTF-8 text names; on Windows empty for text that is not valid UTF-8.
[[nodiscard]] std::filesystem::path path_from_text(std::string_view text);

}  // namespace larkspire::platform
