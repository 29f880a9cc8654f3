// The program as the tests drive it (the end-to-end roads, and the self-update window test, which
// installs it at 0.1.2 and at 0.1.3 from a second build): the real start-up with the real interface
// (ui/dist) under the development policy (it admits the local backend) and WebDriver allowed.
// Built for the tests only; the shipped program never allows automation.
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
