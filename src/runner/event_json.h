// Reading an event's JSON and writing it as the page receives it, in one pass and without building
// a JSON tree: a run may forward millions of events, and the tree alone would cost more CPU than
// the automation spends writing them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspire::runner {

struct EventText {
    // Compact, object members in ascending byte order of their keys (of duplicates the last wins),
    // characters beyond ASCII as they are; byte for byte what nlohmann::json's dump() writes for the
    // same value, numbers included.
    std::string compact;
    // The value is an object whose member `event` is exactly the string "done".
    bool is_done = false;
};

// Reads exactly one JSON value (white space around it allowed) from `text`, which must be valid
// UTF-8. Empty when the text is not one valid JSON value or when arrays and objects nest deeper
// than `max_depth`.
[[nodiscard]] std::optional<EventText> read_event_text(std::string_view text, int max_depth);

// Appends `text` (valid UTF-8) as a JSON string, escaped as nlohmann::json's dump() does.
void append_json_string(std::string& out, std::string_view text);

}  // namespace larkspire::runner
