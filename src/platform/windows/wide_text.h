// UTF-8 (the program's texts) to UTF-16 (the Win32 calls') and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspire::platform {

// Empty for text that is not valid UTF-8; a NUL is carried as it is.
[[nodiscard]] std::optional<std::wstring> wide_from_utf8(std::string_view utf8);
// Empty for text that is not valid UTF-16 (an unpaired surrogate).
[[nodiscard]] std::optional<std::string> utf8_from_wide(std::wstring_view wide);

}  // namespace larkspire::platform
