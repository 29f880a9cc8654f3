// Reading one call of the page script: {"cmd": NAME, "args": OBJECT, "key": KEY} (with "raw": true
// the args are a Base64 text of bytes), and telling built-in service calls from our own.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/command_arguments.h"
#include "shell/capability.h"
#include "shell/launch_key.h"

namespace larkspire::shell {

struct BridgeCall {
    std::string command;
    nlohmann::json args;  // an object, or the Base64 text of a raw call
    bool raw = false;
};

// The call, or the bridge's English refusal: unreadable (also arguments that nest deeper than
// `max_json_nesting`, found before anything is parsed), or without this launch's key.
[[nodiscard]] std::expected<BridgeCall, std::string> read_bridge_call(std::string_view text, const LaunchKey& key);

// "service.command" names a built-in service; a bare name is one of the program's own commands.
[[nodiscard]] CommandKind command_kind(std::string_view command);

// The arguments as the program's commands read them, moved out of the call; a raw call's Base64
// becomes its bytes.
[[nodiscard]] std::expected<CommandArguments, std::string> command_arguments(BridgeCall&& call);

}  // namespace larkspire::shell
