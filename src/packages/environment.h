// The last steps of an installation: the installation's progress steps, preparing the package's
// Python environment with `uv`, and the ready marker that commits the installation.
// Thread: the installation's task (under the installation lock); the calls block until done.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/progress_sink.h"
#include "common/user_message.h"
#include "platform/app_folders.h"

namespace larkspire::packages {

// The texts an installation sends on its progress channel, in this order.
namespace install_step {
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view verifying = "verifying";
inline constexpr std::string_view preparing = "preparing";
}  // namespace install_step

// The file in the package folder that holds `uv`'s standard error after a failed preparation.
inline constexpr std::string_view install_error_log_name = "install-error.log";

// Sends `step` as one JSON string; the channel's result (false once the page no longer listens).
[[nodiscard]] bool send_step(ProgressSink& channel, std::string_view step);

// Runs `uv sync --frozen --no-dev --project <package_folder>` in the package folder, with
// UV_PYTHON_PREFERENCE=only-managed and without VIRTUAL_ENV. `uv` is the regular file beside the
// program if there is one, otherwise `uv` from PATH. Its standard output is discarded; after a
// failure its standard error is written, byte for byte, to install-error.log (a failed write is
// ignored). Errors: `python_environment_unstartable` when `uv` cannot be started or its output or
// exit cannot be read; `setup_failed` when it ends without success.
// The `uv` process is killed if this call is abandoned by an exception or the thread's end.
[[nodiscard]] Result<void> sync_environment(const platform::AppFolders& folders,
                                            const std::filesystem::path& package_folder);

// Writes `sha256` exactly as given into <package_folder>/.kavri-ready (created or truncated).
// Error: `data_folder_not_writable`.
[[nodiscard]] Result<void> write_ready_marker(const std::filesystem::path& package_folder, std::string_view sha256);

}  // namespace larkspire::packages
