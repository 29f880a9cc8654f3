// The dispatcher of the program's own commands: picks a command by its exact name, reads its
// parameters in their fixed order through the bridge's reader and answers the call.
//
// Short commands run to their end on the calling (main) thread and have answered before
// `dispatch_command` returns. The long commands (install_package, run_automation) move the whole
// call into a task thread of their own, which reads the parameters and answers when it ends;
// nothing waits for it. A declined call is left unanswered: the bridge refuses it with
// `command_not_found_text`.
//
// Thread: the main thread, one call at a time. The dispatcher keeps no state between calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/credentials.h"
#include "shell/command_call.h"

namespace larkspire::app {

// What the commands need that the application handle does not give.
struct DispatcherServices {
    // The credential store of the secret commands; when empty, the system's store for
    // `app_identifier` is made.
    std::shared_ptr<platform::CredentialStore> credentials;
    std::string app_identifier;
    // The program's version, as app_info answers it.
    std::string version;
};

// The bridge's English refusal of a command name that no handler knows.
[[nodiscard]] std::string command_not_found_text(std::string_view command);

class Dispatcher {
public:
    explicit Dispatcher(DispatcherServices services);

    // Handled: the call is answered (at once, or later by its task). Declined: the name is none of
    // ours (compared byte for byte); the responder is untouched.
    [[nodiscard]] shell::Dispatch dispatch_command(shell::CommandCall& call);

private:
    std::shared_ptr<platform::CredentialStore> credentials_;
    std::string version_;
};

}  // namespace larkspire::app
