/*
 * Carries one automation run from checked arguments to its outcome. start_run validates the run
 * id, entry and slug, finds the package's interpreter and script, prepares the output folder and
 * the private run folder, takes the shared run lock, writes run.json and spawns the interpreter
 * with standard output piped. Only after the spawn succeeds is the cancel sender entered in
 * Running. StartedRun::watch reads events until the output ends, reaps the child, drops the entry
 * and deletes the run file while the lock is still held. remove_stale_run_files is the start-up
 * counterpart: it deletes run files whose lock nobody holds.
 */
#include "runner/run.h"

#include <optional>

#include "packages/package_ref.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/python_paths.h"
#include "runner/entry_path.h"
#include "runner/lossy_utf8.h"
#include "runner/output_watch.h"

namespace larkspire::runner {

namespace {

bool is_ascii_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The id becomes a folder name under runs, so only 1 to 64 ASCII letters, digits and hyphens pass.
// With no dot or separator allowed, "a1-b2" is accepted while "../x" and "" are rejected.
bool is_valid_run_id(std::string_view run_id) {
    if (run_id.empty() || run_id.size() > 64) return false;
    for (char c : run_id) {
        if (!is_ascii_letter_or_digit(c) && c != '-') return false;
    }
    return true;
}

// The run file, `run.json`: keys in byte order (the JSON object is a map), compact, characters
// beyond ASCII as they are.
std::string run_file_text(RunArgs& args, const std::string& output_dir) {
    // Moves config, inputs and trigger out of args, so those members are empty afterwards. The run
    // id is copied because start_run still needs it for Running and StartedRun.
    nlohmann::json run_file = nlohmann::json::object();
    run_file["config"] = std::move(args.config);
    run_file["inputs"] = std::move(args.inputs);
    run_file["output_dir"] = output_dir;
    run_file["run_id"] = args.run_id;
    run_file["trigger"] = std::move(args.trigger);
    // With indent -1 the output is compact. The replace handler writes invalid UTF-8 inside
    // strings as U+FFFD instead of throwing.
    return run_file.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

constexpr std::string_view run_file_name = "run.json";
constexpr std::string_view run_lock_name = "run.lock";

platform::SpawnOptions automation_process(const std::filesystem::path& interpreter, const std::filesystem::path& script,
                                          const std::filesystem::path& package_folder,
                                          const std::filesystem::path& run_file, const platform::OutputFile& error_log,
                                          const platform::FileLock& run_lock) {
    platform::SpawnOptions options;
    options.program = interpreter;
    options.arguments = {platform::path_text(script)};
    options.working_folder = package_folder;
    // PYTHONUTF8 puts Python in UTF-8 mode and PYTHONDONTWRITEBYTECODE keeps .pyc files out of the
    // package. KAVRI_RUN_FILE is how the script finds its run file.
    options.set_environment = {
        {"KAVRI_RUN_FILE", platform::path_text(run_file)},
        {"PYTHONUTF8", "1"},
        {"PYTHONDONTWRITEBYTECODE", "1"},
    };
    // Removing these keeps a caller's Python settings from changing where the venv interpreter
    // imports from.
    options.remove_environment = {"PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV"};
    options.standard_output = platform::StreamTarget::Pipe;
    options.standard_error = platform::StreamTarget::File;
    // The log file and the lock are passed by pointer, so they must outlive the spawn call; both
    // are locals of start_run.
    options.standard_error_file = &error_log;
    options.held_lock = &run_lock;
    return options;
}

}  // namespace

std::filesystem::path venv_python(const std::filesystem::path& package_folder) {
    return platform::venv_interpreter(package_folder / ".venv");
}

Result<StartedRun> start_run(const platform::AppFolders& folders, RunArgs args, Running& running) {
    // All argument checks come before any file work, so a bad request leaves nothing on disk.
    if (!is_valid_run_id(args.run_id)) return fail(messages::invalid_run_arguments);
    const std::optional<std::vector<std::string_view>> names = entry_names(args.entry);
    if (!names) return fail(messages::invalid_run_arguments);
    if (!packages::is_valid_slug(args.slug)) return fail(messages::invalid_run_arguments);

    const Result<std::filesystem::path> package_folder = packages::package_dir(folders, args.slug, args.version);
    if (!package_folder) return fail(package_folder.error());

    const std::filesystem::path interpreter = venv_python(*package_folder);
    const std::filesystem::path script = script_path(*package_folder, *names);
    if (!platform::is_regular_file(interpreter) || !platform::is_regular_file(script)) {
        return fail(messages::automation_incomplete);
    }

    const std::optional<std::filesystem::path> documents = folders.documents_folder();
    if (!documents) return fail(messages::documents_folder_missing);
    const std::filesystem::path output_folder = *documents / output_root_name / args.slug;

    const std::optional<std::filesystem::path> app_data = folders.app_data_folder();
    if (!app_data) return fail(messages::folder_not_writable);
    const std::filesystem::path run_folder = *app_data / "runs" / args.run_id;

    // The output folder is created first and stays even when a later step fails.
    if (!platform::create_folders(output_folder)) return fail(messages::folder_not_writable);
    // The run file holds the run's inputs, secrets among them: only this user may look inside.
    if (!platform::create_private_folders(run_folder.parent_path()) || !platform::create_private_folders(run_folder)) {
        return fail(messages::folder_not_writable);
    }

    // A path that is not valid UTF-8 cannot be told to the automation as a JSON string; a
    // replaced one would send it to a folder that does not exist, so the run file is not written.
    const std::string output_dir = platform::path_text(output_folder);
    if (!is_valid_utf8(output_dir)) return fail(messages::folder_not_writable);
    // Taken before the run file is there, so a sweep never sees the file of a run without its lock.
    std::optional<platform::FileLock> run_lock = platform::FileLock::hold_shared(run_folder / run_lock_name);
    if (!run_lock) return fail(messages::folder_not_writable);
    const std::filesystem::path run_file = run_folder / run_file_name;
    // The output path goes in as already checked UTF-8 text.
    if (!platform::write_private_file(run_file, run_file_text(args, output_dir))) {
        return fail(messages::folder_not_writable);
    }

    std::optional<platform::OutputFile> error_log = platform::OutputFile::create_or_truncate(run_folder / "stderr.log");
    if (!error_log) return fail(messages::folder_not_writable);

    std::optional<CancelSignal> cancel = CancelSignal::create();
    if (!cancel) return fail(messages::automation_unstartable);
    // Taken just before the spawn, so the duration leaves out folder preparation.
    const auto started = std::chrono::steady_clock::now();
    std::optional<platform::ChildProcess> child = platform::ChildProcess::spawn(
        automation_process(interpreter, script, *package_folder, run_file, *error_log, *run_lock));
    if (!child) return fail(messages::automation_unstartable);

    // The sender is entered only once the process exists, so cancel_run never finds a run without
    // a process.
    running.insert(args.run_id, std::move(cancel->sender));
    return StartedRun(running, std::move(args.run_id), std::move(*run_lock), std::move(*child),
                      std::move(cancel->receiver), run_file, output_dir, started);
}

RunOutcome StartedRun::watch(ProgressSink& on_event) {
    const WatchResult watched = watch_output(child_, cancel_, on_event);
    (void)child_.wait();
    running_.remove(run_id_);
    (void)platform::remove_file(run_file_);
    const std::uint64_t duration_ms = duration_ms_between(started_, std::chrono::steady_clock::now());
    return decide_outcome(watched.cancelled, watched.done_event, duration_ms, output_dir_);
}

void remove_stale_run_files(const platform::AppFolders& folders) {
    const std::optional<std::filesystem::path> app_data = folders.app_data_folder();
    if (!app_data) return;
    std::error_code error;
    // Any iteration error ends the loop quietly, and a missing runs folder means nothing to sweep.
    for (std::filesystem::directory_iterator entry(*app_data / "runs", error), end; !error && entry != end;
         entry.increment(error)) {
        // is_directory follows links, so the is_symlink check is what excludes a link that points
        // to a folder.
        if (!entry->is_directory(error) || entry->is_symlink(error)) continue;
        const std::filesystem::path run_file = entry->path() / run_file_name;
        if (!platform::exists_following_links(run_file)) continue;
        // A run folder of an older version has no lock file: the one made here is free.
        if (platform::FileLock::hold_alone_if_free(entry->path() / run_lock_name)) {
            (void)platform::remove_file(run_file);
        }
    }
}

Result<RunOutcome> execute_run(const platform::AppFolders& folders, RunArgs args, Running& running,
                               ProgressSink& on_event) {
    Result<StartedRun> started = start_run(folders, std::move(args), running);
    if (!started) return fail(started.error());
    // watch cannot fail, so the only errors returned are those of start_run.
    return started->watch(on_event);
}

}  // namespace larkspire::runner
