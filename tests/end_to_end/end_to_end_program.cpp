// The program as the end-to-end roads drive it: the real start-up with the real interface
// (ui/dist), WebDriver allowed, and the development policy that admits the local backend.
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
