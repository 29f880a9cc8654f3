// Reading a command's parameters from the page's argument object, with the command bridge's own
// English refusal texts. Every command of ours reads its parameters through here, so the page
// sees one wording for every malformed call.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace larkspire {

// A complaint of the JSON reader about one value ("invalid type: integer `5`, expected a string").
using Complaint = std::string;

template <class T>
using Read = std::expected<T, Complaint>;

// "null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map", ...
std::string describe_json_value(const nlohmann::json& value);

Complaint invalid_type(const nlohmann::json& value, std::string_view expected);
Complaint invalid_length(std::size_t length, std::string_view expected);
Complaint missing_field(std::string_view field);

Read<std::string> read_string(const nlohmann::json& value);

// A record arrives as an object with named members (others ignored) or as an array holding exactly
// the fields in order. Answers the field values in field order; for an object, the first missing
// field in field order is the complaint.
template <std::size_t N>
Read<std::array<const nlohmann::json*, N>> read_record_fields(const nlohmann::json& value, std::string_view record_name,
                                                              const std::array<std::string_view, N>& fields) {
    std::array<const nlohmann::json*, N> found{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            auto member = value.find(std::string(fields[i]));
            if (member == value.end()) return std::unexpected(missing_field(fields[i]));
            found[i] = &*member;
        }
        return found;
    }
    if (value.is_array()) {
        std::string expected = "struct " + std::string(record_name) + " with " + std::to_string(N) + " elements";
        if (value.size() != N) return std::unexpected(invalid_length(value.size(), expected));
        for (std::size_t i = 0; i < N; ++i) found[i] = &value[i];
        return found;
    }
    return std::unexpected(invalid_type(value, "struct " + std::string(record_name)));
}

// The arguments of one call: a JSON object, or the raw byte body of a call that sent bytes.
class CommandArguments {
public:
    using RawBody = std::vector<std::byte>;

    explicit CommandArguments(nlohmann::json object) : body_(std::move(object)) {}
    explicit CommandArguments(RawBody raw) : body_(std::move(raw)) {}

    // The member named `parameter`, or the bridge's refusal text (absent member, raw body).
    std::expected<const nlohmann::json*, std::string> member(std::string_view command,
                                                             std::string_view parameter) const;

    // Reads one parameter with `reader` (a function json -> Read<T>); a complaint becomes the
    // bridge's refusal text naming parameter and command.
    template <class Reader>
    auto read(std::string_view command, std::string_view parameter, Reader&& reader) const
        -> std::expected<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type, std::string> {
        auto value = member(command, parameter);
        if (!value) return std::unexpected(std::move(value.error()));
        auto converted = reader(**value);
        if (!converted) return std::unexpected(refusal(command, parameter, converted.error()));
        return std::move(*converted);
    }

    const nlohmann::json* object() const { return std::get_if<nlohmann::json>(&body_); }
    const RawBody* raw() const { return std::get_if<RawBody>(&body_); }

    static std::string refusal(std::string_view command, std::string_view parameter, std::string_view complaint);

private:
    std::variant<nlohmann::json, RawBody> body_;
};

}  // namespace larkspire
