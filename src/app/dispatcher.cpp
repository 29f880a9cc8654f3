/*
 * Routes a command call by exact name to one of ten handlers held in a fixed table; each handler
 * reads its parameters through Context and answers through the call's responder. dispatch_command
 * first declines any name whose length rules out every entry, then scans the table. The matching
 * handler runs with a Context built for that call alone from the dispatcher's credential store and
 * version. Short handlers answer before they return; the two long ones hand the whole call to
 * start_install_package or start_run_automation, which answer it later.
 */
#include "app/dispatcher.h"

#include <array>

#include "app/command_support.h"
#include "app/long_commands.h"
#include "app/secrets.h"
#include "app/short_commands.h"
#include "packages/package_ref.h"
#include "runner/running.h"

namespace larkspire::app {
namespace {

using shell::CommandCall;

// Built anew for each dispatch and borrowing the call and the store by reference, so it must not
// outlive the handler it is passed to.
struct Context {
    CommandCall& call;
    platform::CredentialStore& credentials;
    std::string_view version;

    // Each read answers its own refusal, so a handler returns at its first empty result, and the
    // first bad parameter in the handler's order is the one refused.
    template <class Reader>
    auto read(std::string_view parameter, Reader&& reader) {
        return read_parameter(call, parameter, std::forward<Reader>(reader));
    }
};

void run_app_info(Context& context) {
    context.call.responder->resolve_json_text(app_info_json(app_info(context.version)));
}

void run_open_path(Context& context) {
    auto path = context.read("path", read_string);
    if (!path) return;
    answer(context.call, open_path(context.call.app->opener(), path_from_utf8(*path)));
}

void run_reveal_path(Context& context) {
    auto path = context.read("path", read_string);
    if (!path) return;
    answer(context.call, reveal_path(context.call.app->opener(), path_from_utf8(*path)));
}

void run_is_installed(Context& context) {
    auto package = context.read("package", packages::read_package_ref);
    if (!package) return;
    answer(context.call, is_installed(context.call.app->folders(), *package));
}

void run_cancel_run(Context& context) {
    // The state is checked before runId, so a missing state is the refusal even when runId is also
    // bad.
    auto running = read_state<runner::Running>(context.call, "running");
    if (!running) return;
    auto run_id = context.read("runId", read_string);
    if (!run_id) return;
    // Takes the entry out under the map's lock and sends on it; an absent entry is no failure.
    running->cancel(*run_id);
    context.call.responder->resolve(nullptr);
}

void run_secret_get(Context& context) {
    auto key = context.read("key", read_string);
    if (!key) return;
    auto secret = secret_get(context.credentials, *key);
    // Three answers: the store's failure as its message, the text when the secret is present, or
    // null when it is absent.
    if (!secret) {
        answer_message(context.call, secret.error());
    } else if (*secret) {
        context.call.responder->resolve(std::move(**secret));
    } else {
        context.call.responder->resolve(nullptr);
    }
}

void run_secret_set(Context& context) {
    auto key = context.read("key", read_string);
    if (!key) return;
    auto value = context.read("value", read_string);
    if (!value) return;
    answer(context.call, secret_set(context.credentials, *key, *value));
}

void run_secret_delete(Context& context) {
    auto key = context.read("key", read_string);
    if (!key) return;
    answer(context.call, secret_delete(context.credentials, *key));
}

// The call is moved out here, so nothing in the dispatcher may touch it afterwards; the task
// answers it.
void run_install_package(Context& context) { start_install_package(std::move(context.call)); }
void run_automation(Context& context) { start_run_automation(std::move(context.call)); }

struct Command {
    std::string_view name;
    void (*run)(Context&);
};

constexpr std::array<Command, 10> commands{{
    {"app_info", run_app_info},
    {"open_path", run_open_path},
    {"reveal_path", run_reveal_path},
    {"is_installed", run_is_installed},
    {"cancel_run", run_cancel_run},
    {"secret_get", run_secret_get},
    {"secret_set", run_secret_set},
    {"secret_delete", run_secret_delete},
    {"run_automation", run_automation},
    {"install_package", run_install_package},
}};

// The names are 8 to 15 bytes long: any other length is none of them.
constexpr std::size_t shortest_name = 8;
constexpr std::size_t longest_name = 15;

}  // namespace

std::string command_not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

// When no store is given, the system store for app_identifier is made once, here, and every later
// call shares it.
Dispatcher::Dispatcher(DispatcherServices services)
    : credentials_(services.credentials ? std::move(services.credentials)
                                        : std::shared_ptr<platform::CredentialStore>(
                                              platform::make_system_credential_store(services.app_identifier))),
      version_(std::move(services.version)) {}

shell::Dispatch Dispatcher::dispatch_command(CommandCall& call) {
    const std::string_view name = call.command;
    // Example: "app_info" (8 bytes) and "install_package" (15) pass this check, while "open" is
    // declined without scanning the table.
    if (name.size() < shortest_name || name.size() > longest_name) return shell::Dispatch::Declined;
    for (const Command& command : commands) {
        if (command.name != name) continue;
        Context context{call, *credentials_, version_};
        command.run(context);
        return shell::Dispatch::Handled;
    }
    return shell::Dispatch::Declined;
}

}  // namespace larkspire::app
