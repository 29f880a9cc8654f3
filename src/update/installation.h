// A downloaded release and its installation: the verified file goes to the platform's installer
// (platform/release_installer.h), and where that installer takes over, the application ends.
// Nothing here downloads or checks a signature, so the Windows cross build carries it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/release_installer.h"

namespace larkspire::update {

// A downloaded and verified release: a file in a private temporary folder that goes with this.
class DownloadedRelease {
public:
    DownloadedRelease(std::filesystem::path folder, std::filesystem::path file, std::string version);
    ~DownloadedRelease();
    DownloadedRelease(DownloadedRelease&& other) noexcept;
    DownloadedRelease& operator=(DownloadedRelease&&) = delete;
    DownloadedRelease(const DownloadedRelease&) = delete;
    DownloadedRelease& operator=(const DownloadedRelease&) = delete;

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }
    [[nodiscard]] const std::string& version() const { return version_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::string version_;
};

// Ends the application (the shell's: its event loop's exit on the main thread).
class ApplicationEnd {
public:
    virtual ~ApplicationEnd() = default;
    virtual void end_application(int exit_code) = 0;
};

// Installs `release` over the installation of `program` (the running program as it was started),
// an installer in `install_mode`. Where the platform's installer has taken over
// (`EndApplicationNow`), the application is ended with exit code 0 through `end` before this
// answers; otherwise `end` is not called, and the new version runs once the application restarts.
[[nodiscard]] std::expected<platform::AfterInstall, std::string> install_downloaded(
    const std::filesystem::path& program, const std::string& install_mode, const DownloadedRelease& release,
    ApplicationEnd& end);

}  // namespace larkspire::update
