/*
 * Checks client JSON in two passes: a flat scan bounds nesting depth and refuses an escaped NUL,
 * then nlohmann parses without exceptions. `json_object_body` also requires an object and treats
 * an empty body as {}, and `describe` gives each problem its sentence.
 */
#include "json_body.h"

namespace larkspire::backend {

namespace {

// Scans the text as JSON's grammar nests it, without building anything.
std::optional<JsonProblem> scan(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                if (text.substr(index + 1, 5) == "u0000") return JsonProblem::HoldsNul;
                // Skips the escaped character, so \" does not end the string.
                ++index;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest_json_nesting) return JsonProblem::TooDeep;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view describe(JsonProblem problem) {
    switch (problem) {
        case JsonProblem::NotJson:
            return "The body is not valid JSON";
        case JsonProblem::NotObject:
            return "The body is not a JSON object";
        case JsonProblem::TooDeep:
            return "The body nests deeper than 32 levels";
        case JsonProblem::HoldsNul:
            return "Text may not hold the character U+0000";
    }
    return "The body cannot be read";
}

std::expected<nlohmann::json, JsonProblem> parse_client_json(std::string_view text) {
    if (const auto problem = scan(text)) return std::unexpected(*problem);
    // With exceptions off, a parse error gives a discarded value instead of throwing.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(JsonProblem::NotJson);
    return value;
}

std::expected<nlohmann::json, JsonProblem> json_object_body(const httplib::Request& request) {
    // An empty body becomes {} without parsing.
    if (request.body.empty()) return nlohmann::json::object();
    auto body = parse_client_json(request.body);
    if (body && !body->is_object()) return std::unexpected(JsonProblem::NotObject);
    return body;
}

}  // namespace larkspire::backend
