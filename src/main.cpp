// The program: no command-line option, no environment variable and no settings file of its own.
#include "lib/startup.h"

namespace larkspire {

namespace embedded {
// Generated at build time from the interface's build output.
shell::AssetTable interface_asset_table();
}  // namespace embedded

[[noreturn]] void run() {
    StartupOptions options;
#if defined(LARKSPIRE_INTERFACE_FROM_DEV_SERVER)
    options.interface_source = shell::InterfaceSource::DevelopmentServer;
#endif
    run_with(embedded::interface_asset_table(), std::move(options));
}

[[noreturn]] void program_main() { run(); }

}  // namespace larkspire

int main() {
    larkspire::prepare_main_thread();
    larkspire::program_main();
}
