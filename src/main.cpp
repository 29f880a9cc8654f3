// The program: no command-line option, no environment variable and no settings file of its own.
#include "app/startup.h"
#if defined(LARKSPIRE_BENCH_FIRST_PAINT)
#include "first_paint_report.h"
#endif

namespace larkspire {

namespace embedded {
// Generated at build time from the interface's build output.
shell::AssetTable interface_asset_table();
}  // namespace embedded

[[noreturn]] void run() {
    StartupOptions options;
#if defined(LARKSPIRE_INTERFACE_FROM_DEV_SERVER)
    options.interface_source = shell::InterfaceSource::DevelopmentServer;
#elif defined(LARKSPIRE_DEVELOPMENT_POLICY)
    options.interface_source = shell::InterfaceSource::EmbeddedDevelopment;
#endif
#if defined(LARKSPIRE_BENCH_FIRST_PAINT)
    // Bench builds only (bench/CMakeLists.txt): prints the first contentful paint.
    bench::add_first_paint_report(options);
#endif
    run_with(embedded::interface_asset_table(), std::move(options));
}

[[noreturn]] void program_main() { run(); }

}  // namespace larkspire

int main() {
    larkspire::prepare_main_thread();
    larkspire::program_main();
}
