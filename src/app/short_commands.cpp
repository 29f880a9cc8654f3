/*
 * Implements the short commands other than the secret commands. app_info pairs the version with
 * the system id and serialises the pair. open_path and reveal_path check that a page path exists,
 * make it absolute and pass it to the opener. is_installed looks up the package folder and checks
 * it for the ready marker.
 */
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
    // Each byte is taken as a UTF-8 code unit, so the text is never read in the narrow code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

namespace {

// A path the file system can be asked about: a NUL would end it early and name another file.
bool names_existing_path(const std::filesystem::path& path) {
    return path.native().find(std::filesystem::path::value_type{}) == std::filesystem::path::string_type::npos &&
           platform::exists_following_links(path);
}

}  // namespace

// The existence check comes first, so a missing path is file_not_found even when the opener would
// also fail.
Result<void> open_path(platform::Opener& opener, const std::filesystem::path& path) {
    if (!names_existing_path(path)) return fail(messages::file_not_found);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error || !opener.open_with_default_program(absolute)) return fail(messages::file_not_openable);
    return {};
}

Result<void> reveal_path(platform::Opener& opener, const std::filesystem::path& path) {
    if (!names_existing_path(path)) return fail(messages::file_not_found);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error || !opener.show_in_folder(absolute)) return fail(messages::folder_not_openable);
    return {};
}

// A package_dir failure is passed on unchanged; otherwise the answer is whether the folder is
// ready.
Result<bool> is_installed(const platform::AppFolders& folders, const packages::PackageRef& package) {
    auto folder = packages::package_dir(folders, package.slug, package.version);
    if (!folder) return fail(folder.error());
    return packages::is_package_ready(*folder);
}

}  // namespace larkspire::app
