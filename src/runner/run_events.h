// The output-line protocol between an automation and the runner: each line of standard output is
// an event. "::kavri::" followed by one JSON value carries that value; any other non-empty line is
// a "log" event. No state; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_nesting.h"
#include "runner/event_json.h"

namespace larkspire::runner {

inline constexpr std::string_view event_prefix = "::kavri::";
// Deeper nesting than this makes an event line a plain log line.
inline constexpr int max_event_nesting = max_json_nesting;

enum class LineEvent {
    Skipped,
    Event,
    DoneEvent,
};

// Appends the event of one output line to `out`, given the line's bytes with or without the line
// feed, written as the page receives it; nothing when the line is skipped. Invalid UTF-8 is
// replaced (U+FFFD for invalid bytes) in a copy made in `scratch`; valid lines are read where they
// are. Trailing carriage returns and line feeds do not belong to the line.
[[nodiscard]] LineEvent append_event_of_line(std::string_view line, std::string& scratch, EventReader& reader,
                                             std::string& out);

// The same into a fresh text; empty when the line is skipped.
[[nodiscard]] std::optional<EventText> event_of_line(std::string_view line);

// The member `key` when `value` is an object and that member is a string; otherwise empty.
[[nodiscard]] std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key);

}  // namespace larkspire::runner
