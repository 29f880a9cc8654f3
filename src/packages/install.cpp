#include "packages/install.h"

#include <utility>

#include "packages/archive.h"
#include "packages/blocking_task.h"
#include "packages/digest.h"
#include "packages/environment.h"
#include "packages/package_ref.h"
#include "packages/signature.h"
#include "platform/files.h"

namespace larkspire::packages {

Result<void> perform_install(const platform::AppFolders& folders, InstallLock& lock, InstallArgs args,
                             ProgressSink& on_step, const DownloadSettings& settings) {
    const auto held = lock.acquire();

    auto package_folder = package_dir(folders, args.slug, args.version);
    if (!package_folder) return fail(package_folder.error());
    if (is_package_ready(*package_folder)) return {};

    (void)send_step(on_step, "downloading");
    auto archive = download_package(args.url, settings);
    if (!archive) return fail(archive.error());

    (void)send_step(on_step, "verifying");
    const std::string digest = sha256_hex(*archive);
    if (!digest_matches(args.sha256, digest)) return fail(messages::provenance_unproven);
    if (!verify_package_signature(args.signature, args.slug, args.version, digest)) {
        return fail(messages::provenance_unproven);
    }

    (void)send_step(on_step, "preparing");
    // What an earlier installation left without its ready marker goes only now that the new
    // package is proven; a failed check above leaves it as it was.
    const auto removed = run_blocking_task([folder = *package_folder] { return platform::remove_all(folder); });
    if (!removed || !*removed) return fail(messages::package_folder_locked);

    // The archive moves into the task and is released there; it is never copied.
    auto extracted = run_blocking_task([bytes = std::move(*archive), folder = *package_folder]() mutable {
        return extract_task(std::move(bytes), folder);
    });
    if (!extracted) return fail(messages::unpack_failed);
    if (!*extracted) return fail(extracted->error());

    if (auto prepared = sync_environment(folders, *package_folder); !prepared) return fail(prepared.error());
    if (auto marked = write_ready_marker(*package_folder, args.sha256); !marked) return fail(marked.error());
    return {};
}

}  // namespace larkspire::packages
