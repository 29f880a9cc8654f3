/*
 * Builds the refusal texts that commands send back when the page passes malformed arguments.
 * describe_json_value names a value by its kind, plus its text for scalars. invalid_type,
 * invalid_length and missing_field wrap such descriptions into reader complaints.
 * CommandArguments::member finds one parameter in the argument object, and refusal wraps a
 * reader's complaint with the parameter and command names.
 */
#include "common/command_arguments.h"

namespace larkspire {

namespace {
// Dumping a JSON string yields it in double quotes with escapes, so the text a"b is shown as
// "a\"b".
std::string json_quoted(std::string_view text) { return nlohmann::json(text).dump(); }
}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Type::number_integer: return "integer `" + value.dump() + "`";
    // Signed and unsigned integers share one wording, so 5 reads "integer `5`" either way.
    case Type::number_unsigned: return "integer `" + value.dump() + "`";
    case Type::number_float: return "floating point `" + value.dump() + "`";
    case Type::string: return "string " + json_quoted(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    // A discarded value leaves the switch and falls to "unknown value" below.
    case Type::discarded: break;
    }
    return "unknown value";
}

Complaint invalid_type(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

Complaint invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

Complaint missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

Read<std::string> read_string(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<const nlohmann::json*, std::string> CommandArguments::member(std::string_view command,
                                                                           std::string_view parameter) const {
    const nlohmann::json* arguments = object();
    if (arguments == nullptr) {
        return std::unexpected("command " + std::string(command) + " expected a JSON object of arguments with the key " +
                               std::string(parameter) + ", but received raw bytes");
    }
    // A JSON body that is not an object, such as an array, gets the same "missing required key"
    // text as an absent member.
    if (arguments->is_object()) {
        auto found = arguments->find(std::string(parameter));
        if (found != arguments->end()) return &*found;
    }
    return std::unexpected("command " + std::string(command) + " missing required key " + std::string(parameter));
}

// For command install, parameter ref and complaint "invalid type: null, expected a string", this
// gives "invalid args `ref` for command `install`: invalid type: null, expected a string".
std::string CommandArguments::refusal(std::string_view command, std::string_view parameter, std::string_view complaint) {
    return "invalid args `" + std::string(parameter) + "` for command `" + std::string(command) +
           "`: " + std::string(complaint);
}

}  // namespace larkspire
