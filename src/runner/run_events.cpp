#include "runner/run_events.h"

#include "runner/lossy_utf8.h"

namespace larkspire::runner {

namespace {

void strip_line_ends(std::string& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    line.resize(end);
}

EventText log_event(const std::string& message) {
    EventText event;
    event.compact.reserve(message.size() + 48);
    event.compact = R"({"event":"log","level":"info","message":)";
    append_json_string(event.compact, message);
    event.compact += '}';
    return event;
}

}  // namespace

std::optional<EventText> event_of_line(std::string& line) {
    make_valid_utf8(line);
    strip_line_ends(line);
    if (line.empty()) return std::nullopt;
    if (line.starts_with(event_prefix)) {
        auto event = read_event_text(std::string_view(line).substr(event_prefix.size()), max_event_nesting);
        if (event) return event;
    }
    return log_event(line);
}

std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto member = value.find(key);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace larkspire::runner
