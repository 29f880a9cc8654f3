#include "platform/release_installer.h"

#include <windows.h>

#include <cwctype>
#include <optional>

#include "platform/files.h"
#include "platform/windows/command_line.h"

namespace larkspire::platform {
namespace {

std::unexpected<std::string> refusal(std::string text) { return std::unexpected(std::move(text)); }

// The installer's switch for an install mode (NSIS-style): "passive" runs unattended and shows
// only its progress.
std::optional<std::wstring_view> mode_switch(std::string_view mode) {
    if (mode == "passive") return L"/P";
    return std::nullopt;
}

// Asks the installer to start the application again once it has finished.
constexpr std::wstring_view restart_switch = L"/R";

bool is_installer_program(const std::filesystem::path& package) {
    std::wstring extension = package.extension().native();
    for (auto& c : extension) c = static_cast<wchar_t>(std::towlower(c));
    return package.is_absolute() && extension == L".exe" && package.native().find(L'\0') == std::wstring::npos;
}

}  // namespace

std::expected<AfterInstall, std::string> install_release(const ReleaseToInstall& release) {
    // Only an installed release is replaced, never a build folder or any other program's folder.
    if (!release.installation.is_absolute() || !platform::is_regular_file(release.installation / release_marker_name))
        return refusal("the running program is not an installed release");
    auto mode = mode_switch(release.install_mode);
    if (!mode) return refusal("the install mode \"" + release.install_mode + "\" is not known");
    if (!is_installer_program(release.package)) return refusal("the release is not an installer program");

    const std::wstring& installer = release.package.native();
    std::wstring command_line;
    append_argument(command_line, installer);
    append_argument(command_line, *mode);
    append_argument(command_line, restart_switch);
    // The installer is named as the program to start, so nothing is looked for along a search path
    // or read from an unquoted line. It inherits no handle of ours and stands in no job of ours,
    // so it outlives the application, which ends next; it runs in its own folder, so no folder of
    // the installation is held open as its working folder while it replaces the files.
    const std::wstring folder = release.package.parent_path().native();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(installer.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &started))
        return refusal("the installer could not be started (system error " + std::to_string(GetLastError()) + ")");
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return AfterInstall::EndApplicationNow;
}

}  // namespace larkspire::platform
