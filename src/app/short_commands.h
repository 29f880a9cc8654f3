// The bodies of the short commands that are not secret commands. Each runs on the main thread, to
// its end, and answers a value or one UserMessage; arguments are read by the dispatcher.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/user_message.h"
#include "packages/package_ref.h"
#include "platform/app_folders.h"
#include "platform/opener.h"

namespace larkspire::app {

// The answer of app_info.
struct AppInfo {
    std::string version;
    std::string os;  // the platform's id: "linux", "windows"
};

[[nodiscard]] AppInfo app_info(std::string_view version);
// {"version":...,"os":...}: compact, members in field order.
[[nodiscard]] std::string app_info_json(const AppInfo& info);

// A path from the page's UTF-8 text (on Windows too, where narrow paths use another code page).
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// Opens any path that exists for the user with its default program. Errors: file_not_found when
// its metadata cannot be read (links followed; nothing is opened), file_not_openable when the
// opener fails.
[[nodiscard]] Result<void> open_path(platform::Opener& opener, const std::filesystem::path& path);

// Shows the path, made absolute against the working folder, selected in its folder. Errors:
// file_not_found as open_path; folder_not_openable when it cannot be made absolute or the opener fails.
[[nodiscard]] Result<void> reveal_path(platform::Opener& opener, const std::filesystem::path& path);

// Whether the package's folder holds the ready marker. Errors: those of package_dir. No lock.
[[nodiscard]] Result<bool> is_installed(const platform::AppFolders& folders, const packages::PackageRef& package);

}  // namespace larkspire::app
