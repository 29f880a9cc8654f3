// What the shell is built from: the configuration record, the product information, the default
// window icon, the embedded interface files, the permission catalogue and the capability grant.
// Made once (by the program's configuration) and moved into the application, which keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/program_icon.h"
#include "shell/asset_table.h"
#include "shell/capability.h"

namespace larkspire::shell {

// Every setting of a window; the defaults are the shell's.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "";
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> max_width;
    std::optional<int> max_height;
    bool create_at_start = true;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool use_https_scheme = false;
    bool devtools = false;
    bool incognito = false;
};

struct CspSettings {
    std::string production;
    std::string development;
};

struct BuildSettings {
    std::string dev_url;
    std::string frontend_dist;
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::vector<std::string> external_programs;
};

struct UpdaterSettings {
    std::vector<std::string> feed_addresses;
    std::string public_key;
    std::string windows_install_mode;
};

// Settings of the built-in services, by service; only the self-update service has any.
struct ServiceSettings {
    std::optional<UpdaterSettings> updater;
};

struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    CspSettings csp;
    BuildSettings build;
    BundleSettings bundle;
    ServiceSettings services;
};

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    std::string pre_release;
    std::string build;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "1.2.3", optionally followed by "-pre" and "+build"; nothing else.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct ProductInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// RGBA pixels, rows from the top.
using WindowIcon = platform::IconImage;

// The shell's own account of its services: every command by full name and each service's
// standard set. Grants are made from it.
struct ServicePermissions {
    std::string service;
    std::vector<std::string> commands;
    std::vector<std::string> default_set;
    // Addresses a service's standard set allows beyond its commands (the opener's schemes).
    std::vector<std::string> default_scope;
};

struct PermissionCatalogue {
    std::vector<ServicePermissions> services;

    [[nodiscard]] const ServicePermissions* find(std::string_view service) const;
    // The joined standard sets of the shell's core services.
    [[nodiscard]] std::vector<std::string> core_default_set() const;
};

// The catalogue of this shell: core services and the four built-in services.
[[nodiscard]] PermissionCatalogue shell_permission_catalogue();

// The names of the core services (those the shell always has).
[[nodiscard]] bool is_core_service(std::string_view service);

struct AppContext {
    AppConfiguration config;
    ProductInfo product;
    std::optional<WindowIcon> default_window_icon;
    AssetTable assets;
    PermissionCatalogue permissions;
    CapabilityGrant grant;
};

// The origin the shell serves the interface from, and the address of the bridge that the
// policies name (kept for the shape of the policy; our bridge is the script message handler).
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view bridge_local_address = "http://ipc.localhost";

}  // namespace larkspire::shell
