// One installation of one package version: download, verify, unpack, prepare, mark ready.
#pragma once

#include "common/progress_sink.h"
#include "common/user_message.h"
#include "packages/download.h"
#include "packages/install_args.h"
#include "packages/install_lock.h"
#include "platform/app_folders.h"

namespace larkspire::packages {

// Holds `lock` for the whole installation, every check included, and releases it on every path.
// A package that is already ready is a success at once: no step sent, no request made, digest,
// signature and address not looked at. Otherwise sends "downloading", "verifying" and "preparing"
// on `on_step` as each stage is reached (send failures are ignored) and answers nothing on
// success or the message of the first failing stage: the package folder's, the download's, the
// provenance message for a digest or signature that does not match, `package_folder_locked`
// when an unready folder cannot be removed, the extraction's, `unpack_failed` when the extraction
// could not run to its end, the environment's, the ready marker's.
// An unready folder is removed only after "preparing", so a failed check leaves it as it was.
// Blocks the calling thread (a task thread of its own); `settings` bound the download's waits.
[[nodiscard]] Result<void> perform_install(const platform::AppFolders& folders, InstallLock& lock, InstallArgs args,
                                           ProgressSink& on_step, const DownloadSettings& settings = {});

}  // namespace larkspire::packages
