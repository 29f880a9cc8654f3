/*
 * Assembles the shell's application context from fixed settings: the main window, production and
 * development content security policies built from directive lists, and the build, bundle, updater
 * and product details. build_app_context fills in the configuration, assets, icon and product
 * first, then stores the shell's permission catalogue and derives the grant for the "main" window
 * from it.
 */
#include "configuration/app_configuration.h"

#include <cstdlib>

#include "build_settings.h"
#include "platform/program_icon.h"

namespace larkspire::configuration {

namespace {

// Directives are separated by "; " and sources by spaces, giving for example "img-src 'self'
// data:; font-src 'self' data:". An empty list gives an empty string.
std::string join_directives(const std::vector<std::pair<std::string, std::vector<std::string>>>& directives) {
    std::string text;
    for (const auto& [name, sources] : directives) {
        if (!text.empty()) text += "; ";
        text += name;
        for (const auto& source : sources) text += " " + source;
    }
    return text;
}

// Under CSP, a "*." host matches any subdomain of the backend domain but not the bare domain
// itself.
std::string https_backend() { return "https://*." + std::string(build_settings::backend_domain); }
std::string wss_backend() { return "wss://*." + std::string(build_settings::backend_domain); }

}  // namespace

std::string production_csp() {
    return join_directives({
        {"default-src", {"'self'"}},
        {"connect-src", {"'self'", "ipc:", std::string(shell::bridge_local_address), https_backend(), wss_backend()}},
        {"img-src", {"'self'", "data:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"font-src", {"'self'", "data:"}},
    });
}

// Adds local development endpoints and an inline script source. The production policy has no
// script-src, so there scripts fall back to default-src 'self'.
std::string development_csp() {
    return join_directives({
        {"default-src", {"'self'"}},
        {"connect-src",
         {"'self'", "ipc:", std::string(shell::bridge_local_address), "ws://localhost:1421", "http://127.0.0.1:54321",
          "ws://127.0.0.1:54321", https_backend(), wss_backend()}},
        {"img-src", {"'self'", "data:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"font-src", {"'self'", "data:"}},
        {"script-src", {"'self'", "'unsafe-inline'"}},
    });
}

shell::WindowConfig main_window_config() {
    shell::WindowConfig window;  // label "main" and content "index.html" are the shell's defaults
    window.title = std::string(product_name);
    window.width = 1120;
    window.height = 760;
    window.min_width = 880;
    window.min_height = 600;
    return window;
}

shell::AppConfiguration app_configuration() {
    shell::AppConfiguration config;
    config.product_name = std::string(product_name);
    config.version = std::string(version);
    config.identifier = std::string(build_settings::app_identifier);
    config.windows = {main_window_config()};
    // The production policy is listed first, then the development policy.
    config.csp = {production_csp(), development_csp()};
    config.build = {"http://localhost:" + std::to_string(development_server_port) + "/", "../dist"};
    config.bundle = {
        {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
        {"binaries/uv"}};
    config.services.updater = shell::UpdaterSettings{
        {std::string(build_settings::update_feed_url)}, std::string(build_settings::update_public_key), "passive"};
    return config;
}

shell::ProductInfo product_info() {
    auto parsed = shell::parse_semantic_version(version);
    if (!parsed) std::abort();  // the fixed text always parses
    return {std::string(product_name), *parsed, "Ostrel Forge", "Larkspire von Ostrel Forge", "larkspire"};
}

shell::CapabilityGrant capability_grant(const shell::PermissionCatalogue& catalogue) {
    // Grants go to the local context in the window labelled "main", the label main_window_config
    // keeps.
    const shell::GrantEntry main_window{shell::ExecutionContext::Local, {"main"}};
    shell::CapabilityGrant grant;
    grant.allow(catalogue.core_default_set(), main_window);
    grant.allow({"dialog.open", "process.restart"}, main_window);
    // Updater permissions are granted only if the catalogue has an updater entry.
    if (const auto* updater = catalogue.find("updater")) grant.allow(updater->default_set, main_window);
    return grant;
}

shell::AppContext build_app_context(shell::AssetTable assets) {
    shell::AppContext context;
    context.config = app_configuration();
    context.assets = std::move(assets);
    context.default_window_icon = platform::program_icon();
    context.product = product_info();
    // Stored before the grant is built, since capability_grant reads from the catalogue kept in
    // the context.
    context.permissions = shell::shell_permission_catalogue();
    context.grant = capability_grant(context.permissions);
    return context;
}

}  // namespace larkspire::configuration
