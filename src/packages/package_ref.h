// A package reference {slug, version}, its rules, the folder it names and the ready test.
// Nothing but a reference that has passed `package_dir` is ever joined onto the data folder.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/command_arguments.h"
#include "common/user_message.h"
#include "platform/app_folders.h"

namespace larkspire::packages {

struct PackageRef {
    std::string slug;
    std::string version;
    friend bool operator==(const PackageRef&, const PackageRef&) = default;
};

// The entry whose presence as a regular file marks a package folder as completely installed.
inline constexpr std::string_view ready_marker_name = ".kavri-ready";

// Reads `{"slug": ..., "version": ...}` (other members ignored) or `[slug, version]`; both members
// must be strings. Only the form is checked here: the slug and version rules belong to `package_dir`.
[[nodiscard]] Read<PackageRef> read_package_ref(const nlohmann::json& value);

// Slug: 1 to 80 bytes of "a"-"z", "0"-"9" and "-", neither first nor last "-".
[[nodiscard]] bool is_valid_slug(std::string_view slug);
// Version: exactly three "."-separated parts of 1 to 9 ASCII digits each (leading zeros kept).
[[nodiscard]] bool is_valid_version(std::string_view version);

// The package's folder: <app data folder>/packages/<slug>/<version>. Only names it: nothing is
// created or looked at. Errors: `invalid_package_ref` when slug or version breaks its rule (checked
// before the folders are asked), `app_data_unreachable` when the data folder is unknown.
// Keeps no state; safe on any thread.
[[nodiscard]] Result<std::filesystem::path> package_dir(const platform::AppFolders& folders, std::string_view slug,
                                                        std::string_view version);

// True when `package_folder`/.kavri-ready is a regular file (links followed). A folder that is
// absent or unreadable is not ready. Takes no lock, changes nothing, never throws.
[[nodiscard]] bool is_package_ready(const std::filesystem::path& package_folder);

}  // namespace larkspire::packages
