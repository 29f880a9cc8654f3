#include "packages/environment.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "packages/package_ref.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/python_paths.h"

namespace larkspire::packages {

namespace {

// The shipped `uv` beside the program wins; without it, the bare name is looked up on PATH.
std::filesystem::path locate_uv(const platform::AppFolders& folders) {
    if (auto program_folder = folders.program_folder(); program_folder && !program_folder->empty()) {
        auto beside = *program_folder / platform::uv_program_name();
        if (platform::is_regular_file(beside)) return beside;
    }
    return std::filesystem::path(platform::uv_program_name());
}

platform::SpawnOptions uv_sync_options(std::filesystem::path program, const std::filesystem::path& package_folder) {
    platform::SpawnOptions options;
    options.program = std::move(program);
    options.arguments = {"sync", "--frozen", "--no-dev", "--project", platform::path_text(package_folder)};
    options.working_folder = package_folder;
    // Only interpreters that uv manages itself, never one the user happens to have active.
    options.set_environment = {{"UV_PYTHON_PREFERENCE", "only-managed"}};
    options.remove_environment = {"VIRTUAL_ENV"};
    // Its standard output is never used: the null device discards it as it arrives.
    options.standard_output = platform::StreamTarget::Null;
    options.standard_error = platform::StreamTarget::Pipe;
    return options;
}

}  // namespace

bool send_step(ProgressSink& channel, std::string_view step) { return channel.send(nlohmann::json(step)); }

Result<void> sync_environment(const platform::AppFolders& folders, const std::filesystem::path& package_folder) {
    auto uv = platform::ChildProcess::spawn(uv_sync_options(locate_uv(folders), package_folder));
    if (!uv) return fail(messages::python_environment_unstartable);

    // The error pipe is drained before the wait, so a chatty uv can never stall on a full pipe.
    auto output = uv->read_pipes_to_end();
    if (!output) return fail(messages::python_environment_unstartable);
    const std::optional<int> exit_code = uv->wait();
    // A uv that was reaped without an exit code was ended by a signal: it failed, like a non-zero exit.
    if (!exit_code && !uv->has_exited()) return fail(messages::python_environment_unstartable);
    if (exit_code == 0) return {};

    (void)platform::write_whole_file(package_folder / install_error_log_name, output->standard_error);
    return fail(messages::setup_failed);
}

Result<void> write_ready_marker(const std::filesystem::path& package_folder, std::string_view sha256) {
    if (!platform::write_whole_file(package_folder / ready_marker_name, sha256)) {
        return fail(messages::data_folder_not_writable);
    }
    return {};
}

}  // namespace larkspire::packages
