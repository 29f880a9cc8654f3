/*
 * Checks package references and turns valid ones into folder paths: read_package_ref only reads
 * the two strings, is_valid_slug and is_valid_version enforce the character rules, and package_dir
 * joins a reference onto the data folder only after both pass.
 */
#include "packages/package_ref.h"

#include <array>
#include <cstddef>
#include <system_error>

namespace larkspire::packages {

namespace {

constexpr std::size_t max_slug_length = 80;
constexpr std::size_t version_part_count = 3;
constexpr std::size_t max_version_part_length = 9;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slug_character(char c) { return c == '-' || is_ascii_digit(c) || (c >= 'a' && c <= 'z'); }

bool is_version_part(std::string_view part) {
    if (part.empty() || part.size() > max_version_part_length) return false;
    for (char c : part) {
        if (!is_ascii_digit(c)) return false;
    }
    return true;
}

}  // namespace

Read<PackageRef> read_package_ref(const nlohmann::json& value) {
    constexpr std::array<std::string_view, 2> fields{"slug", "version"};
    // read_record_fields yields the members in the order of fields, slug then version; any failure
    // is passed on unchanged.
    auto members = read_record_fields(value, "PackageRef", fields);
    if (!members) return std::unexpected(std::move(members.error()));
    auto slug = read_string(*(*members)[0]);
    if (!slug) return std::unexpected(std::move(slug.error()));
    auto version = read_string(*(*members)[1]);
    if (!version) return std::unexpected(std::move(version.error()));
    return PackageRef{std::move(*slug), std::move(*version)};
}

bool is_valid_slug(std::string_view slug) {
    if (slug.empty() || slug.size() > max_slug_length) return false;
    if (slug.front() == '-' || slug.back() == '-') return false;
    // Any byte beyond ASCII fails here, so a multi-byte character never gets through.
    for (char c : slug) {
        if (!is_slug_character(c)) return false;
    }
    return true;
}

bool is_valid_version(std::string_view version) {
    std::size_t parts = 0;
    while (true) {
        const std::size_t dot = version.find('.');
        // Counted before the part is checked, so a fourth part fails at once. Example: "1.2.3"
        // passes, "1.2" ends with two parts, "1..3" fails on its empty part.
        if (++parts > version_part_count) return false;
        // With dot at npos, substr takes the rest of the text as the last part.
        if (!is_version_part(version.substr(0, dot))) return false;
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts == version_part_count;
}

Result<std::filesystem::path> package_dir(const platform::AppFolders& folders, std::string_view slug,
                                          std::string_view version) {
    // Together the rules keep slashes and dots out of the slug and leave a version only digits and
    // dots between non-empty parts, so neither can add a separator or a ".." component.
    if (!is_valid_slug(slug) || !is_valid_version(version)) return fail(messages::invalid_package_ref);
    auto base = folders.app_data_folder();
    if (!base || base->empty()) return fail(messages::app_data_unreachable);
    return *base / "packages" / std::filesystem::path(slug) / std::filesystem::path(version);
}

bool is_package_ready(const std::filesystem::path& package_folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(package_folder / ready_marker_name, error);
}

}  // namespace larkspire::packages
