// Reading an event's JSON and writing it as the page receives it, in one pass and without building
// a JSON tree: a run may forward millions of events, and the tree alone would cost more CPU than
// the automation spends writing them. Text that already is in the written form is copied as it
// is; only the parts that differ are written anew.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::runner {

enum class ReadValue {
    Invalid,
    Value,
    // The value is an object whose member `event` is exactly the string "done".
    DoneEvent,
};

// Reads one JSON value after another; keeps its storage from one value to the next. One thread.
class EventReader {
public:
    // Reads exactly one JSON value (white space around it allowed) from `text`, which must be valid
    // UTF-8, and appends it to `out` compact, object members in ascending byte order of their keys
    // (of duplicates the last wins), characters beyond ASCII as they are: byte for byte what
    // nlohmann::json's dump() writes for the same value, except that a double is written in its
    // shortest form that reads back to it (the library sometimes writes 17 digits where fewer
    // would do), laid out as the library lays out numbers. Invalid when the text is
    // not one valid JSON value or when arrays and objects nest deeper than `max_depth`; `out` is
    // then as it was.
    [[nodiscard]] ReadValue append_compact(std::string_view text, int max_depth, std::string& out);

private:
    // One member of an object being read: where its key is (in the text, or decoded in `keys_`)
    // and where `"key":value` stands in the output.
    struct Member {
        std::size_t key_begin;
        std::size_t key_size;
        bool key_decoded;
        std::size_t begin;
        std::size_t end;
    };
    friend class EventReaderPass;

    std::vector<Member> members_;  // a stack: the members of every object being read
    std::string keys_;             // keys with escape sequences, decoded
    std::string escaped_;
};

struct EventText {
    std::string compact;
    bool is_done = false;
};

// `EventReader::append_compact` into a fresh text.
[[nodiscard]] std::optional<EventText> read_event_text(std::string_view text, int max_depth);

// Appends `text` (valid UTF-8) as a JSON string, escaped as nlohmann::json's dump() does.
void append_json_string(std::string& out, std::string_view text);

}  // namespace larkspire::runner
