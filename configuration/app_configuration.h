// The configuration compiled into the program and the application context built from it. Data
// only: no file, no environment variable and no command-line option changes any of it.
#pragma once

#include <string>
#include <string_view>

#include "build_settings.h"
#include "shell/app_context.h"

namespace larkspire::configuration {

inline constexpr std::string_view product_name = "Larkspire";
// The project's version ("0.1.2"; a release build under test may carry another).
inline constexpr std::string_view version = build_settings::app_version;
inline constexpr int development_server_port = 1420;

// The policy the program applies to every page it serves.
[[nodiscard]] std::string production_csp();
// The policy of a development run against the interface's development server.
[[nodiscard]] std::string development_csp();

[[nodiscard]] shell::WindowConfig main_window_config();
[[nodiscard]] shell::AppConfiguration app_configuration();
[[nodiscard]] shell::ProductInfo product_info();

// The built-in commands the page may call: the shell's core standard set, the open dialog, the
// restart and the self-update standard set, each for window "main" and our own origin only.
[[nodiscard]] shell::CapabilityGrant capability_grant(const shell::PermissionCatalogue& catalogue);

// The whole context, with `assets` (the embedded interface files) moved in and the program's own
// icon as the default window icon. Cannot fail.
// Thread: any; the program calls it on its context-creation thread.
[[nodiscard]] shell::AppContext build_app_context(shell::AssetTable assets);

}  // namespace larkspire::configuration
