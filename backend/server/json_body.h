// JSON the client sent, read one way for every route and for token claims. Nesting is bounded
// before any value is built: copying, printing and comparing a value recurse once per level, so a
// body nested a hundred thousand deep would end the instance. Text holding U+0000 is refused:
// PostgreSQL text cannot hold it, and libpq would cut a parameter there without a word.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <expected>
#include <string_view>

namespace larkspire::backend {

// No request the interface makes nests deeper than 2.
inline constexpr int deepest_json_nesting = 32;

enum class JsonProblem { NotJson, NotObject, TooDeep, HoldsNul };

// A sentence for the error body.
[[nodiscard]] std::string_view describe(JsonProblem problem);

// The value of `text`, or why it is refused.
[[nodiscard]] std::expected<nlohmann::json, JsonProblem> parse_client_json(std::string_view text);

// The body as a JSON object; an empty body counts as {}.
[[nodiscard]] std::expected<nlohmann::json, JsonProblem> json_object_body(const httplib::Request& request);

}  // namespace larkspire::backend
