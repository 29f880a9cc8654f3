#include "app/long_commands.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/command_support.h"
#include "packages/install.h"
#include "packages/install_args.h"
#include "packages/install_lock.h"
#include "runner/run.h"

namespace larkspire::app {
namespace {

using shell::CommandCall;

void install_package_task(CommandCall& call) {
    auto lock = read_state<packages::InstallLock>(call, "lock");
    if (!lock) return;
    auto args = read_parameter(call, "args", packages::read_install_args);
    if (!args) return;
    auto on_step = read_channel(call, "onStep");
    if (!on_step) return;
    answer(call, packages::perform_install(call.app->folders(), *lock, std::move(*args), **on_step));
}

void run_automation_task(CommandCall& call) {
    auto running = read_state<runner::Running>(call, "running");
    if (!running) return;
    auto args = read_parameter(call, "args", runner::read_run_args);
    if (!args) return;
    auto on_event = read_channel(call, "onEvent");
    if (!on_event) return;
    const std::string run_id = args->run_id;
    auto started = runner::start_run(call.app->folders(), std::move(*args), *running);
    if (!started) return answer_message(call, started.error());
    // Only the page that started the run can show it, cancel it and record its outcome; the page
    // that comes after it (a reload after its web process ended) knows nothing of it. So the run
    // ends with its page rather than go on unseen and unrecorded.
    const shell::PageWatch page_watch = call.app->watch_page_end([running, run_id] { running->cancel(run_id); });
    call.responder->resolve_json_text(runner::outcome_json(started->watch(**on_event)));
}

// The task owns the call from its first instruction; the call is answered before it is dropped.
void start_task(CommandCall&& call, void (*body)(CommandCall&)) {
    auto task = std::make_unique<CommandCall>(std::move(call));
    CommandCall* handed_over = task.get();
    try {
        std::thread([handed_over, body] {
            std::unique_ptr<CommandCall> owned(handed_over);
            body(*owned);
        }).detach();
        (void)task.release();
    } catch (const std::system_error&) {
        task->responder->reject("command " + task->command + " could not be started");
    }
}

}  // namespace

void start_install_package(CommandCall&& call) { start_task(std::move(call), install_package_task); }

void start_run_automation(CommandCall&& call) { start_task(std::move(call), run_automation_task); }

}  // namespace larkspire::app
