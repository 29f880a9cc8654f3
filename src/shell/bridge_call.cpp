#include "shell/bridge_call.h"

#include <cstdint>
#include <optional>

#include "common/json_nesting.h"

namespace larkspire::shell {

namespace {

std::optional<std::uint8_t> base64_sextet(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    return std::nullopt;
}

// Reads the text as GLib's g_base64_decode does, so every system takes the same bytes from a call:
// each group of four gives three bytes, less one for each of its last two characters that is "=",
// and an incomplete last group gives none. `text` holds only Base64 characters and "=".
CommandArguments::RawBody decode_base64(std::string_view text) {
    CommandArguments::RawBody body;
    body.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int count = 0;
    char before_last = 0;
    char last = 0;
    for (char c : text) {
        group = (group << 6) | *base64_sextet(c);
        before_last = last;
        last = c;
        if (++count < 4) continue;
        body.push_back(static_cast<std::byte>(group >> 16));
        if (before_last != '=') body.push_back(static_cast<std::byte>(group >> 8));
        if (last != '=') body.push_back(static_cast<std::byte>(group));
        count = 0;
        group = 0;
    }
    return body;
}

}  // namespace

std::expected<BridgeCall, std::string> read_bridge_call(std::string_view text, const LaunchKey& key) {
    // The call object is one level; its arguments may nest as deep as an automation's events.
    if (nests_deeper_than(text, max_json_nesting + 1)) return std::unexpected("the command call could not be read");
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected("the command call could not be read");
    auto command = parsed.find("cmd");
    if (command == parsed.end() || !command->is_string()) return std::unexpected("the command call names no command");
    BridgeCall call{command->get<std::string>(), nlohmann::json::object(), false};
    auto presented = parsed.find("key");
    if (presented == parsed.end() || !presented->is_string() || !key.matches(presented->get_ref<const std::string&>()))
        return std::unexpected("command " + call.command + " refused: the call does not carry the launch key");
    if (auto raw = parsed.find("raw"); raw != parsed.end() && raw->is_boolean()) call.raw = raw->get<bool>();
    if (auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
    if (call.raw && !call.args.is_string())
        return std::unexpected("command " + call.command + " sent raw arguments that are not Base64 text");
    return call;
}

CommandKind command_kind(std::string_view command) {
    return command.find('.') == std::string_view::npos ? CommandKind::Own : CommandKind::BuiltIn;
}

std::expected<CommandArguments, std::string> command_arguments(BridgeCall&& call) {
    if (!call.raw) return CommandArguments(std::move(call.args));
    const auto& text = call.args.get_ref<const std::string&>();
    for (char c : text)
        if (!base64_sextet(c))
            return std::unexpected("command " + call.command + " sent raw arguments that are not Base64 text");
    return CommandArguments(decode_base64(text));
}

}  // namespace larkspire::shell
