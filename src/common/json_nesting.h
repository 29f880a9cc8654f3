// How deep JSON from outside may nest: the same bound for automation events and page calls, so
// no recursive walk over a value (copy, comparison, writing) can run out of stack.
#pragma once

#include <string_view>

namespace larkspire {

// Arrays and objects may nest this deep, no deeper.
inline constexpr int max_json_nesting = 127;

// True when arrays and objects in `text` nest deeper than `max_depth` (brackets inside strings do
// not count). One pass, no allocation; meant to run before the text is parsed.
[[nodiscard]] bool nests_deeper_than(std::string_view text, int max_depth);

}  // namespace larkspire
