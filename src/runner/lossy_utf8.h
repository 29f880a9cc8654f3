// Turning bytes from outside (an automation's output, a path) into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::runner {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces each invalid sequence by U+FFFD, one per maximal ill-formed subpart (the Unicode
// recommendation): a truncated sequence is one replacement, a stray byte is one. Valid text is left
// as it is without copying.
void make_valid_utf8(std::string& text);

}  // namespace larkspire::runner
