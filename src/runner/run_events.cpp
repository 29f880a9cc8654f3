#include "runner/run_events.h"

#include "runner/lossy_utf8.h"

namespace larkspire::runner {

namespace {

void strip_line_ends(std::string& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    line.resize(end);
}

std::optional<nlohmann::json> parse_event_value(std::string_view text) {
    if (!nesting_within(text, max_event_nesting)) return std::nullopt;
    // The reader would skip a byte order mark at the start; here it is text that is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

nlohmann::json log_event(const std::string& message) {
    nlohmann::json event = nlohmann::json::object();
    event["event"] = "log";
    event["level"] = "info";
    event["message"] = message;
    return event;
}

}  // namespace

bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<nlohmann::json> event_of_line(std::string& line) {
    make_valid_utf8(line);
    strip_line_ends(line);
    if (line.empty()) return std::nullopt;
    if (line.starts_with(event_prefix)) {
        if (auto value = parse_event_value(std::string_view(line).substr(event_prefix.size()))) return value;
    }
    return log_event(line);
}

bool is_done_event(const nlohmann::json& event) {
    if (!event.is_object()) return false;
    auto kind = event.find("event");
    return kind != event.end() && kind->is_string() && kind->get_ref<const std::string&>() == "done";
}

std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto member = value.find(key);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace larkspire::runner
