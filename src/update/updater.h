// The program's self-update: asks the update feed for a newer release, downloads it with progress
// into a private temporary folder, accepts it only when its minisign signature verifies with the
// built-in key, and hands it to the platform's installer (platform/release_installer.h).
//
// Every function blocks its thread (run them on a task thread). Errors are English descriptions
// for the shell's refusal; the interface shows its own text for any failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "packages/download.h"
#include "update/installation.h"
#include "update/minisign.h"
#include "update/release_feed.h"

namespace larkspire::update {

// Largest release archive accepted; exactly this many bytes pass.
inline constexpr std::size_t release_download_limit = 512 * 1024 * 1024;
// Largest feed accepted: a few platform entries fit many times over.
inline constexpr std::size_t feed_download_limit = 1024 * 1024;

struct Updater {
    std::string feed_address;
    MinisignPublicKey key;
    std::string running_version;
    // The running program as it was started; its folder is the installation an update replaces.
    std::filesystem::path program;
    std::string install_mode;
    std::string platform = std::string(this_platform());
    // The package installer's: a stalled server fails the download instead of holding it for ever.
    packages::DownloadSettings download;
    std::size_t release_limit = release_download_limit;
};

// None when the feed's release for this platform is not newer than the running version.
// Fails when the feed cannot be fetched, is not of the documented form, or has no entry for this
// platform, and when the feed's or the release's address is not https (or http to loopback).
[[nodiscard]] std::expected<std::optional<OfferedRelease>, std::string> check_for_update(const Updater& updater);

// What a release download reports as it goes, on the downloading thread.
class DownloadProgress {
public:
    virtual ~DownloadProgress() = default;
    // The size the server announced, none when it announced none.
    virtual void started(std::optional<std::uint64_t> content_length) = 0;
    virtual void received(std::size_t chunk_length) = 0;
    virtual void finished() = 0;
};

// Downloads `release` (at most `release_limit` bytes, the timeouts of `updater`, no redirect to
// another scheme) and verifies its signature. On any failure nothing of it stays on disk.
[[nodiscard]] std::expected<DownloadedRelease, std::string> download_release(const Updater& updater,
                                                                             const OfferedRelease& release,
                                                                             DownloadProgress& progress);

}  // namespace larkspire::update
