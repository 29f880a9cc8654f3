/*
 * Turns one output line into the event text the page receives. Invalid UTF-8 is repaired into
 * scratch, trailing line ends are trimmed and empty lines are skipped. A line with the prefix is
 * read as a JSON value, and anything else becomes a log event.
 */
#include "runner/run_events.h"

#include "runner/lossy_utf8.h"

namespace larkspire::runner {

namespace {

// Removes every trailing CR and LF: "ok\r\n" becomes "ok", and "\r\n" becomes empty and is
// skipped.
std::string_view without_line_ends(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    return line.substr(0, end);
}

void append_log_event(std::string& out, std::string_view message) {
    out += R"({"event":"log","level":"info","message":)";
    append_json_string(out, message);
    out += '}';
}

}  // namespace

LineEvent append_event_of_line(std::string_view line, std::string& scratch, EventReader& reader, std::string& out) {
    // Valid lines are read in place, so only broken ones pay for a copy.
    if (!is_valid_utf8(line)) {
        scratch.assign(line);
        make_valid_utf8(scratch);
        line = scratch;
    }
    line = without_line_ends(line);
    if (line.empty()) return LineEvent::Skipped;
    if (line.starts_with(event_prefix)) {
        switch (reader.append_compact(line.substr(event_prefix.size()), max_event_nesting, out)) {
            case ReadValue::Value:
                return LineEvent::Event;
            case ReadValue::DoneEvent:
                return LineEvent::DoneEvent;
            // A prefixed line whose value does not read falls through and is logged whole, prefix
            // included.
            case ReadValue::Invalid:
                break;
        }
    }
    append_log_event(out, line);
    return LineEvent::Event;
}

std::optional<EventText> event_of_line(std::string_view line) {
    // A fresh reader and scratch are made for each call, so calls share no state.
    EventReader reader;
    EventText event;
    std::string scratch;
    const LineEvent kind = append_event_of_line(line, scratch, reader, event.compact);
    if (kind == LineEvent::Skipped) return std::nullopt;
    event.is_done = kind == LineEvent::DoneEvent;
    return event;
}

std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto member = value.find(key);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace larkspire::runner
