// The program as the self-update window test installs and drives it: the real start-up with the
// real interface (ui/dist) under the development policy (it admits the local backend) and WebDriver
// allowed. Built for the tests only (at 0.1.2 here, and at
// 0.1.3 by the test's own second build); the shipped program never allows automation.
#include "app/startup.h"

namespace larkspire::embedded {
// Generated at build time from the interface's build output.
shell::AssetTable interface_asset_table();
}  // namespace larkspire::embedded

int main() {
    larkspire::prepare_main_thread();
    larkspire::StartupOptions options;
    options.interface_source = larkspire::shell::InterfaceSource::EmbeddedDevelopment;
    options.allow_automation = true;
    larkspire::run_with(larkspire::embedded::interface_asset_table(), std::move(options));
}
