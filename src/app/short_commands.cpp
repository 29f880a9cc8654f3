#include "app/short_commands.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/files.h"
#include "platform/system_id.h"

namespace larkspire::app {
AppInfo app_info(std::string_view version) {
    return AppInfo{std::string(version), std::string(platform::operating_system_id())};
}

std::string app_info_json(const AppInfo& info) {
    nlohmann::ordered_json object;
    object["version"] = info.version;
    object["os"] = info.os;
    return object.dump();
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Result<void> open_path(platform::Opener& opener, const std::filesystem::path& path) {
    if (!platform::exists_following_links(path)) return fail(messages::file_not_found);
    if (!opener.open_with_default_program(path)) return fail(messages::file_not_openable);
    return {};
}

Result<void> reveal_path(platform::Opener& opener, const std::filesystem::path& path) {
    if (!platform::exists_following_links(path)) return fail(messages::file_not_found);
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return fail(messages::folder_not_openable);
    if (!opener.show_in_folder(absolute)) return fail(messages::folder_not_openable);
    return {};
}

Result<bool> is_installed(const platform::AppFolders& folders, const packages::PackageRef& package) {
    auto folder = packages::package_dir(folders, package.slug, package.version);
    if (!folder) return fail(folder.error());
    return packages::is_package_ready(*folder);
}

}  // namespace larkspire::app
