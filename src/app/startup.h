// Start-up: the shell set-up of `run` and the fatal stop (the main thread's preparation is in main_thread.h).
//
// Order of `run_with`: application builder (draws the launch key); the opener, dialog, self-update
// and process services; `InstallLock`, then `Running` in the state store; the command handler; the
// application context built on a thread with an 8 MiB stack; the application built, or a fatal stop
// with "Larkspire konnte nicht gestartet werden"; the event loop; the process ends with its code.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/main_thread.h"
#include "shell/app.h"
#include "shell/asset_table.h"
#include "shell/command_call.h"

namespace larkspire {

struct StartupOptions {
    shell::InterfaceSource interface_source = shell::InterfaceSource::Embedded;
    // Test programs only: lets WebDriver drive the application.
    bool allow_automation = false;
    // Test programs only: consulted before the program's dispatcher; what it declines goes on.
    shell::CommandHandler extra_commands;
    // Test and bench programs only: registered after the four built-in services.
    std::vector<std::unique_ptr<shell::BuiltInService>> extra_services;
};

// Writes `message` (and ": " + `detail` when given) to standard error and aborts at once.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view detail = {});

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
// A thread that cannot be made or joined is a fatal stop.
[[nodiscard]] shell::AppContext build_context_on_thread(shell::AssetTable interface_files);

// Sets up the shell with `interface_files` and runs it; never returns.
[[noreturn]] void run_with(shell::AssetTable interface_files, StartupOptions options);

}  // namespace larkspire
