#include "shell/bridge_call.h"

#include <glib.h>

#include <memory>

#include "common/json_nesting.h"

namespace larkspire::shell {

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
        if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=')
            return std::unexpected("command " + call.command + " sent raw arguments that are not Base64 text");
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(text.c_str(), &length), &g_free);
    CommandArguments::RawBody body(length);
    for (gsize i = 0; i < length; ++i) body[i] = static_cast<std::byte>(bytes.get()[i]);
    return CommandArguments(std::move(body));
}

}  // namespace larkspire::shell
