/*
 * Reports the first contentful paint through the program's own command bridge.
 * `add_first_paint_report` adds a service whose page script calls
 * `window.__shell.invoke("bench_first_paint", { at })`, and it sets `report_first_paint` as the
 * extra command handler. That handler prints the time. The service itself rejects every call made
 * to it.
 */
#include "first_paint_report.h"

#include <cstdio>

namespace larkspire::bench {

namespace {

constexpr std::string_view report_command = "bench_first_paint";

class FirstPaintService final : public shell::BuiltInService {
public:
    std::string_view name() const override { return "bench"; }
    std::vector<std::string> page_scripts() const override {
        return {first_paint_script("(at) => window.__shell.invoke(\"" + std::string(report_command) + "\", { at })")};
    }
    void call(shell::ServiceCall call) override { call.responder->reject("the bench service has no commands"); }
};

shell::Dispatch report_first_paint(shell::CommandCall& call) {
    // Any other command is declined and left for other handlers.
    if (call.command != report_command) return shell::Dispatch::Declined;
    auto at = call.arguments.member(call.command, "at");
    // A missing or non-numeric `at` is rejected, but the command still counts as handled.
    if (!at || !(*at)->is_number()) {
        call.responder->reject("bench_first_paint needs the number at");
        return shell::Dispatch::Handled;
    }
    print_first_paint((*at)->get<double>());
    call.responder->resolve(nullptr);
    return shell::Dispatch::Handled;
}

}  // namespace

std::string first_paint_script(std::string_view report_function) {
    // `buffered: true` also delivers paint entries recorded before the observer started. The
    // observer disconnects after the first match, so the report runs at most once. Adding
    // `timeOrigin` to `startTime` turns the page-relative time into epoch milliseconds.
    return R"JS((() => {
  const report = )JS" +
           std::string(report_function) + R"JS(;
  new PerformanceObserver((list, observer) => {
    const entry = list.getEntriesByName("first-contentful-paint")[0];
    if (!entry) return;
    observer.disconnect();
    report(performance.timeOrigin + entry.startTime);
  }).observe({ type: "paint", buffered: true });
})();)JS";
}

void print_first_paint(double epoch_ms) {
    std::printf("first-contentful-paint %.3f\n", epoch_ms);
    std::fflush(stdout);
}

void add_first_paint_report(StartupOptions& options) {
    options.extra_services.push_back(std::make_unique<FirstPaintService>());
    options.extra_commands = report_first_paint;
}

}  // namespace larkspire::bench
