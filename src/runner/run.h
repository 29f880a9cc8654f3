// One run of an installed automation: checks its arguments, prepares its folders and run file,
// starts the package's Python interpreter, forwards its events and answers its outcome.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/progress_sink.h"
#include "common/user_message.h"
#include "platform/app_folders.h"
#include "platform/child_process.h"
#include "runner/cancel_signal.h"
#include "runner/run_args.h"
#include "runner/run_outcome.h"
#include "runner/running.h"

namespace larkspire::runner {

// The folder under Documents that holds one output folder per automation.
inline constexpr std::string_view output_root_name = "Larkspire";

// The package environment's interpreter (Linux: .venv/bin/python; Windows: .venv\Scripts\python.exe).
[[nodiscard]] std::filesystem::path venv_python(const std::filesystem::path& package_folder);

// A run whose process has started and whose entry is in `Running`. Destroying it before `watch`
// has returned abandons the run: the process tree is killed and the run file stays.
class StartedRun {
public:
    StartedRun(StartedRun&&) noexcept = default;
    StartedRun& operator=(StartedRun&&) = delete;
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;
    ~StartedRun() = default;

    // Forwards events until the output ends, then waits for the process, removes the run's entry,
    // deletes the run file and answers the outcome. Cannot fail. Call once; blocks throughout.
    [[nodiscard]] RunOutcome watch(ProgressSink& on_event);

    [[nodiscard]] int process_id() const { return child_.process_id(); }

private:
    friend Result<StartedRun> start_run(const platform::AppFolders&, RunArgs, Running&);
    StartedRun(Running& running, std::string run_id, platform::FileLock run_lock, platform::ChildProcess child,
               CancelReceiver cancel, std::filesystem::path run_file, std::string output_dir,
               std::chrono::steady_clock::time_point started)
        : running_(running),
          run_id_(std::move(run_id)),
          run_lock_(std::move(run_lock)),
          child_(std::move(child)),
          cancel_(std::move(cancel)),
          run_file_(std::move(run_file)),
          output_dir_(std::move(output_dir)),
          started_(started) {}

    Running& running_;
    std::string run_id_;
    // Released after the child (declared before it): only then may a sweep take the run file.
    platform::FileLock run_lock_;
    platform::ChildProcess child_;
    CancelReceiver cancel_;
    std::filesystem::path run_file_;
    std::string output_dir_;
    std::chrono::steady_clock::time_point started_;
};

// The start, up to the entry in `Running`: checks the run id, the entry and the slug, finds the
// package folder and its interpreter and script, creates the output folder (Documents/Larkspire/
// slug) and the run folder (app data/runs/run id), takes its share of the folder's `run.lock`
// (held by the run and its process tree while they live), writes `run.json`, creates or empties
// `stderr.log`, starts the interpreter and enters the run, replacing (and so cancelling) a run
// under the same id. Each failure is one of the runner's messages, or `package_dir`'s unchanged.
// Blocks on file work. `running` must outlive the result.
[[nodiscard]] Result<StartedRun> start_run(const platform::AppFolders& folders, RunArgs args, Running& running);

// At start-up, before any run: deletes the run files that runs ended by a crash left behind (they
// may hold secret inputs): those whose `run.lock` nobody holds, so a run of another instance of the
// program, or one whose program has ended while its process tree lives, keeps its file. Error logs
// and folders stay; failures are ignored. Blocks on file work.
void remove_stale_run_files(const platform::AppFolders& folders);

// `run_automation`'s body: `start_run`, then `watch`. Nothing is sent before the process has started.
[[nodiscard]] Result<RunOutcome> execute_run(const platform::AppFolders& folders, RunArgs args, Running& running,
                                             ProgressSink& on_event);

}  // namespace larkspire::runner
