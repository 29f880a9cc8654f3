/*
 * Assembles and runs the application. run_with registers the opener, dialog, updater and process
 * services plus any extra ones, and places the install lock and the running-runs table as shared
 * state. It then installs the command handler and the folders, removes stale run files, builds the
 * context on a separate thread with an 8 MiB stack, and starts the shell. Failures go through
 * fatal_stop, which writes to standard error and ends the process, and a normal end leaves through
 * std::_Exit, so run_with never returns.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/dispatcher.h"
#include "build_settings.h"
#include "common/user_message.h"
#include "configuration/app_configuration.h"
#include "packages/install_lock.h"
#include "platform/app_folders.h"
#include "platform/fail_fast.h"
#include "platform/system_opener.h"
#include "runner/run.h"
#include "runner/running.h"
#include "shell/opener_service.h"
#include "shell/process_service.h"
#include "shell/updater_service.h"
#include "shell/webkitgtk/dialog_service.h"

namespace larkspire {

namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

struct ContextTask {
    shell::AssetTable interface_files;
    std::optional<shell::AppContext> context;
};

// Writes only into the task; build_context_on_thread reads the result after the join, which orders
// the write before the read.
void* context_thread_body(void* data) {
    auto* task = static_cast<ContextTask*>(data);
    task->context = configuration::build_app_context(std::move(task->interface_files));
    return nullptr;
}

// The program's dispatcher, with the system's credential store for the application identifier.
shell::CommandHandler program_command_handler(shell::CommandHandler extra_commands) {
    auto dispatcher = std::make_shared<app::Dispatcher>(app::DispatcherServices{
        nullptr, std::string(build_settings::app_identifier), std::string(configuration::version)});
    // The extra handler sees each call first; the dispatcher runs only when there is no extra
    // handler or it does not report Handled.
    return [extra = std::move(extra_commands), dispatcher](shell::CommandCall& call) {
        if (extra && extra(call) == shell::Dispatch::Handled) return shell::Dispatch::Handled;
        return dispatcher->dispatch_command(call);
    };
}

}  // namespace

// Example: message "x" with detail "y" writes "x: y" and a newline; with an empty detail it writes
// "x" alone.
void fatal_stop(std::string_view message, std::string_view detail) {
    std::string text(message);
    if (!detail.empty()) text += ": " + std::string(detail);
    text += "\n";
    write_to_standard_error(text);
    platform::fail_fast();
}

shell::AppContext build_context_on_thread(shell::AssetTable interface_files) {
    ContextTask task{std::move(interface_files), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_thread_stack);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, context_thread_body, &task);
    pthread_attr_destroy(&attributes);
    if (created != 0) fatal_stop("unable to create thread with 8MiB stack", std::strerror(created));
    pthread_setname_np(thread, "build_context");
    // The join must finish before task, which lives on this stack, is read or goes out of scope.
    if (int joined = pthread_join(thread, nullptr); joined != 0) fatal_stop(std::strerror(joined));
    if (!task.context) fatal_stop(messages::startup_failed, "the application context was not built");
    return std::move(*task.context);
}

void run_with(shell::AssetTable interface_files, StartupOptions options) {
    shell::AppBuilder builder;

    builder.register_service(std::make_unique<shell::OpenerService>(std::make_unique<platform::SystemOpener>()));
    builder.register_service(std::make_unique<shell::DialogService>());
    builder.register_service(std::make_unique<shell::UpdaterService>());
    builder.register_service(std::make_unique<shell::ProcessService>());
    for (auto& service : options.extra_services) builder.register_service(std::move(service));

    builder.manage(std::make_shared<packages::InstallLock>());
    builder.manage(std::make_shared<runner::Running>());

    builder.set_command_handler(program_command_handler(std::move(options.extra_commands)));
    auto folders = std::make_shared<platform::SystemFolders>(std::string(build_settings::app_identifier));
    // Runs before the shell is built, so leftover run files are gone before any run can start.
    runner::remove_stale_run_files(*folders);
    builder.set_options(shell::ShellOptions{options.interface_source, options.allow_automation, folders});

    auto context = build_context_on_thread(std::move(interface_files));
    auto app = std::move(builder).build(std::move(context));
    if (!app) fatal_stop(messages::startup_failed, app.error());

    int exit_code = (*app)->run([](shell::RunEvent) {});
    // std::_Exit skips atexit handlers and static destructors and need not flush C streams, so all
    // of them are flushed here first.
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

}  // namespace larkspire
