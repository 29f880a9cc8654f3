/*
 * Pins the application configuration. It checks the exact content policies for production and
 * development, the single main window's size and flags, and the identity, updater and bundle
 * settings. It also checks the parsed product info and the default icon. Finally it checks the
 * grant that decides which built-in commands a call may reach, by window label and by origin.
 */
#include <gtest/gtest.h>

#include "build_settings.h"
#include "configuration/app_configuration.h"

namespace larkspire::configuration {
namespace {

// Built from the build setting, so the expected policies follow whichever backend domain the build
// uses.
const std::string domain(build_settings::backend_domain);

TEST(Policies, production_admits_the_bridge_and_the_backend_and_nothing_else_from_outside) {
    // Production lets the page connect only to itself, the ipc bridge, and https and wss
    // subdomains of the backend domain. There is no script-src, so scripts fall back to
    // default-src 'self'.
    EXPECT_EQ(production_csp(), "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://*." + domain +
                                    " wss://*." + domain +
                                    "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:");
}

TEST(Policies, development_adds_the_dev_server_socket_the_local_backend_and_inline_scripts) {
    EXPECT_EQ(development_csp(),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost ws://localhost:1421 "
              "http://127.0.0.1:54321 ws://127.0.0.1:54321 https://*." +
                  domain + " wss://*." + domain +
                  "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self' "
                  "'unsafe-inline'");
}

TEST(Configuration, names_one_main_window_of_the_program_own_size) {
    auto config = app_configuration();
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& window = config.windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Larkspire");
    EXPECT_EQ(window.width, 1120);
    EXPECT_EQ(window.height, 760);
    EXPECT_EQ(window.min_width, 880);
    EXPECT_EQ(window.min_height, 600);
    // No maximum width is set, so the window can grow without limit.
    EXPECT_FALSE(window.max_width.has_value());
    EXPECT_TRUE(window.resizable && window.maximizable && window.decorations && window.visible && window.drag_drop);
    EXPECT_FALSE(window.center || window.fullscreen || window.always_on_top || window.zoom_hotkeys ||
                 window.use_https_scheme || window.devtools);
}

TEST(Configuration, carries_identity_updater_and_build_settings) {
    auto config = app_configuration();
    EXPECT_EQ(config.product_name, "Larkspire");
    EXPECT_EQ(config.version, "0.1.2");
    EXPECT_EQ(config.identifier, build_settings::app_identifier);
    ASSERT_TRUE(config.services.updater.has_value());
    EXPECT_EQ(config.services.updater->feed_addresses,
              std::vector<std::string>{std::string(build_settings::update_feed_url)});
    EXPECT_EQ(config.services.updater->public_key, build_settings::update_public_key);
    EXPECT_EQ(config.services.updater->windows_install_mode, "passive");
    EXPECT_EQ(config.build.dev_url, "http://localhost:1420/");
    EXPECT_EQ(config.bundle.external_programs, std::vector<std::string>{"binaries/uv"});
    EXPECT_EQ(config.bundle.icons.size(), 5u);
}

TEST(Configuration, product_info_parses_the_version) {
    auto product = product_info();
    EXPECT_EQ(product.name, "Larkspire");
    // The version text "0.1.2" becomes 0, 1, 2 and two empty strings.
    EXPECT_EQ(product.version, (shell::SemanticVersion{0, 1, 2, "", ""}));
    EXPECT_EQ(product.authors, "Ostrel Forge");
    EXPECT_EQ(product.description, "Larkspire von Ostrel Forge");
    EXPECT_EQ(product.package_name, "larkspire");
}

TEST(Configuration, has_a_default_window_icon_as_rgba_pixels) {
    auto icon = build_app_context({}).default_window_icon;
    ASSERT_TRUE(icon.has_value());
    EXPECT_GT(icon->width, 0);
    // Four bytes per pixel, e.g. a 32 by 32 icon needs 4096 bytes of rgba.
    EXPECT_EQ(icon->rgba.size(), static_cast<std::size_t>(icon->width * icon->height * 4));
}

// One call to judge: the command, whether it is built-in or our own, the calling window's label,
// the origin, and whether it should pass.
struct GrantCase {
    std::string command;
    shell::CommandKind kind;
    std::string window;
    shell::CallOrigin origin;
    bool allowed;
};

class GrantDecision : public ::testing::TestWithParam<GrantCase> {};

TEST_P(GrantDecision, is_as_expected) {
    // Built with an empty asset table, since only the grant is used.
    auto context = build_app_context({});
    const auto& c = GetParam();
    // An empty string means the call is allowed. Otherwise the text is the refusal, and a refused
    // case must name its command.
    auto refusal = shell::access_refusal(context.grant, c.command, c.kind, {c.window, c.origin});
    EXPECT_EQ(refusal.empty(), c.allowed) << c.command << ": " << refusal;
    if (!c.allowed) {
        EXPECT_NE(refusal.find(c.command), std::string::npos) << refusal;
    }
}

using shell::CallOrigin;
using shell::CommandKind;
// Built-ins pass only when granted, from "main" and our own origin; dialog.open from "other" or
// from a foreign origin is refused. Own commands pass from our own origin whatever the window or
// name (no_such_command from "other" passes), but a foreign origin refuses them too.
INSTANTIATE_TEST_SUITE_P(
    Calls, GrantDecision,
    ::testing::Values(GrantCase{"dialog.open", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"dialog.save", CommandKind::BuiltIn, "main", CallOrigin::Own, false},
                      GrantCase{"dialog.message", CommandKind::BuiltIn, "main", CallOrigin::Own, false},
                      GrantCase{"process.restart", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"process.exit", CommandKind::BuiltIn, "main", CallOrigin::Own, false},
                      GrantCase{"opener.open", CommandKind::BuiltIn, "main", CallOrigin::Own, false},
                      GrantCase{"opener.reveal", CommandKind::BuiltIn, "main", CallOrigin::Own, false},
                      GrantCase{"updater.check", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"updater.download", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"updater.install", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"updater.download_and_install", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"resources.close", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"window.title", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"window.is_maximized", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"window.set_title", CommandKind::BuiltIn, "main", CallOrigin::Own, false},
                      GrantCase{"window.close", CommandKind::BuiltIn, "main", CallOrigin::Own, false},
                      GrantCase{"app.version", CommandKind::BuiltIn, "main", CallOrigin::Own, true},
                      GrantCase{"dialog.open", CommandKind::BuiltIn, "other", CallOrigin::Own, false},
                      GrantCase{"dialog.open", CommandKind::BuiltIn, "main", CallOrigin::Foreign, false},
                      GrantCase{"app.name", CommandKind::BuiltIn, "main", CallOrigin::Foreign, false},
                      GrantCase{"app_info", CommandKind::Own, "main", CallOrigin::Own, true},
                      GrantCase{"no_such_command", CommandKind::Own, "other", CallOrigin::Own, true},
                      GrantCase{"app_info", CommandKind::Own, "main", CallOrigin::Foreign, false},
                      GrantCase{"run_automation", CommandKind::Own, "main", CallOrigin::Foreign, false}));

TEST(Grant, lists_every_command_for_window_main_and_our_own_origin_only) {
    auto context = build_app_context({});
    // Each granted command must have exactly one entry, with local context and window "main" only.
    EXPECT_EQ(context.grant.commands.size(), 16u);
    for (const auto& [name, entries] : context.grant.commands) {
        ASSERT_EQ(entries.size(), 1u) << name;
        EXPECT_EQ(entries[0].context, shell::ExecutionContext::Local) << name;
        EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"}) << name;
        // Every grant key contains a dot. Own commands such as app_info have none, so they pass
        // the grant without being listed in it.
        EXPECT_NE(name.find('.'), std::string::npos) << "own commands are never in the grant: " << name;
    }
}

}  // namespace
}  // namespace larkspire::configuration
