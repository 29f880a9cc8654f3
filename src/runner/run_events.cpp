#include "runner/run_events.h"

#include "runner/lossy_utf8.h"

namespace larkspire::runner {

namespace {

void strip_line_ends(std::string& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    line.resize(end);
}

void append_log_event(std::string& out, const std::string& message) {
    out += R"({"event":"log","level":"info","message":)";
    append_json_string(out, message);
    out += '}';
}

}  // namespace

LineEvent append_event_of_line(std::string& line, EventReader& reader, std::string& out) {
    make_valid_utf8(line);
    strip_line_ends(line);
    if (line.empty()) return LineEvent::Skipped;
    if (line.starts_with(event_prefix)) {
        switch (reader.append_compact(std::string_view(line).substr(event_prefix.size()), max_event_nesting, out)) {
            case ReadValue::Value:
                return LineEvent::Event;
            case ReadValue::DoneEvent:
                return LineEvent::DoneEvent;
            case ReadValue::Invalid:
                break;
        }
    }
    append_log_event(out, line);
    return LineEvent::Event;
}

std::optional<EventText> event_of_line(std::string& line) {
    EventReader reader;
    EventText event;
    const LineEvent kind = append_event_of_line(line, reader, event.compact);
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
