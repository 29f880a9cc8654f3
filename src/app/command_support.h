// How a command of ours reads its parameters and answers its call; shared by the short commands
// and the long commands' tasks. A refusal or a UserMessage is answered here, so the command's body
// only returns early.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/user_message.h"
#include "shell/command_call.h"

namespace larkspire::app {

// The refusal of a command whose shared state was never placed: a start-up fault, never expected.
[[nodiscard]] inline std::string state_missing_text(std::string_view command, std::string_view parameter) {
    return "command " + std::string(command) + " needs the state " + std::string(parameter) +
           ", which the application has not placed";
}

// Reads one parameter through the bridge's reader; a refusal is answered and gives an empty result.
template <class Reader>
[[nodiscard]] auto read_parameter(shell::CommandCall& call, std::string_view parameter, Reader&& reader) {
    auto value = call.arguments.read(call.command, parameter, std::forward<Reader>(reader));
    if (!value) call.responder->reject(std::move(value.error()));
    return value;
}

// The progress channel that the parameter names; a refusal is answered and gives an empty result.
[[nodiscard]] inline auto read_channel(shell::CommandCall& call, std::string_view parameter) {
    shell::AppHandle& app = *call.app;
    return read_parameter(call, parameter, [&app](const nlohmann::json& value) { return app.channel(value); });
}

// The shared state of type T placed at start-up; when missing, the call is refused and null is given.
template <class T>
[[nodiscard]] std::shared_ptr<T> read_state(shell::CommandCall& call, std::string_view parameter) {
    std::shared_ptr<T> state = call.app->state().template get<T>();
    if (!state) call.responder->reject(state_missing_text(call.command, parameter));
    return state;
}

inline void answer_message(shell::CommandCall& call, UserMessage message) {
    call.responder->reject(std::string(message.text));
}

// Null on success, otherwise the UserMessage.
inline void answer(shell::CommandCall& call, const Result<void>& result) {
    if (result) {
        call.responder->resolve(nullptr);
    } else {
        answer_message(call, result.error());
    }
}

template <class T>
void answer(shell::CommandCall& call, const Result<T>& result) {
    if (result) {
        call.responder->resolve(*result);
    } else {
        answer_message(call, result.error());
    }
}

}  // namespace larkspire::app
