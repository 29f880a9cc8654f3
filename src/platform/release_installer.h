// Puts a downloaded, signature-checked release of the program in place of the running installation.
//
// Linux (linux/release_installer.cpp): the package is the release archive (a gzip-compressed tar
// whose entries all lie in one top folder). It is unpacked into a new folder beside the
// installation, checked (the program file is there and the folder's release marker names the
// offered version), and the two folders are swapped with one atomic rename; the old one is removed
// only after the swap has succeeded. A failure at any point removes the new folder and leaves the
// installation as it was. Answers `RestartWhenAsked`: the new version runs once the application is
// restarted from the installation's program path.
//
// Windows (windows/release_installer.cpp): the package is the release installer (an .exe), and
// only an installation with the release marker is replaced. It is started with the switch of the
// install mode ("passive" is `/P`: unattended, showing only its progress) and `/R`, the request to
// start the application again when it has finished; answers `EndApplicationNow` once it has
// started, and the caller then ends the application with exit code 0 (the installer replaces the
// files). An unknown install mode is refused before anything starts.
//
// Blocks the calling thread (a task thread, never the main thread). Errors are English descriptions.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace larkspire::platform {

// The marker file of an installed release, in the installation folder: the version and a line break.
inline constexpr std::string_view release_marker_name = "release";

struct ReleaseToInstall {
    std::filesystem::path package;       // the downloaded file, already verified
    std::string version;                 // the offered version, as the feed names it
    std::filesystem::path installation;  // the folder of the running program
    std::filesystem::path program_name;  // the program file's name inside the installation
    std::string install_mode;            // the installer's mode on Windows ("passive")
};

enum class AfterInstall { RestartWhenAsked, EndApplicationNow };

[[nodiscard]] std::expected<AfterInstall, std::string> install_release(const ReleaseToInstall& release);

}  // namespace larkspire::platform
