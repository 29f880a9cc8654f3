/*
 * Owns a downloaded release's temporary folder and removes it when the owning object is destroyed.
 * It hands the release's file to the platform installer and ends the application when the
 * installer reports that it has taken over.
 */
#include "update/installation.h"

#include <system_error>
#include <utility>

namespace larkspire::update {

DownloadedRelease::DownloadedRelease(std::filesystem::path folder, std::filesystem::path file, std::string version)
    : folder_(std::move(folder)), file_(std::move(file)), version_(std::move(version)) {}

DownloadedRelease::DownloadedRelease(DownloadedRelease&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::move(other.file_)), version_(std::move(other.version_)) {}

DownloadedRelease::~DownloadedRelease() {
    if (folder_.empty()) return;
    std::error_code ignored;
    // Errors are ignored so the destructor never throws; a folder that cannot be removed stays on
    // disk.
    std::filesystem::remove_all(folder_, ignored);
}

std::expected<platform::AfterInstall, std::string> install_downloaded(const std::filesystem::path& program,
                                                                      const std::string& install_mode,
                                                                      const DownloadedRelease& release,
                                                                      ApplicationEnd& end) {
    auto installed = platform::install_release(platform::ReleaseToInstall{
        release.file(), release.version(), program.parent_path(), program.filename(), install_mode});
    if (installed && *installed == platform::AfterInstall::EndApplicationNow) end.end_application(0);
    return installed;
}

}  // namespace larkspire::update
