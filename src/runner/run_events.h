// The output-line protocol between an automation and the runner: each line of standard output is
// an event. "::kavri::" followed by one JSON value carries that value; any other non-empty line is
// a "log" event. No state; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::runner {

inline constexpr std::string_view event_prefix = "::kavri::";
// Deeper nesting than this makes an event line a plain log line.
inline constexpr int max_event_nesting = 127;

// The event of one output line, given its bytes with or without the line feed. `line` is used as
// scratch space: it is made valid UTF-8 (U+FFFD for invalid bytes) and its trailing carriage
// returns and line feeds are cut off. Empty when nothing is left: the line is skipped.
[[nodiscard]] std::optional<nlohmann::json> event_of_line(std::string& line);

// True for an object whose member `event` is exactly the string "done".
[[nodiscard]] bool is_done_event(const nlohmann::json& event);

// The member `key` when `value` is an object and that member is a string; otherwise empty.
[[nodiscard]] std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key);

// True when arrays and objects in `text` nest no deeper than `limit`. Counts brackets outside
// strings only; the JSON reader judges everything else.
[[nodiscard]] bool nesting_within(std::string_view text, int limit);

}  // namespace larkspire::runner
