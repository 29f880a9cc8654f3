// The run loop alone: an automation writes 1,000,000 short event lines; the runner reads, checks
// and rewrites each and hands them, one batch per read, to a sink that discards them. Beside it,
// the same automation writing to /dev/null alone. No window: for profiling the runner itself (the
// figures through the real channel into a page come from run_loop_bench).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>

#include "platform/child_process.h"
#include "run_automation_sandbox.h"
#include "runner/run.h"

namespace {

using namespace larkspire;

constexpr int line_count = bench::automation_lines;
using bench::cpu_time;
using bench::CpuTime;
using Sandbox = bench::AutomationSandbox;

class DiscardingSink final : public ProgressSink {
public:
    bool send(const nlohmann::json&) override {
        ++count;
        return true;
    }
    // The shell's channel takes the text as it is, like this.
    bool send_text(std::string_view) override {
        ++count;
        return true;
    }
    std::size_t count = 0;
};

// Argument 0: the automation's output is block-buffered, as python3 does by default on a pipe.
// Argument 1: it is flushed after every line (PYTHONUNBUFFERED, which the run passes on), so the
// runner wakes for every line.
void BM_RunLoop(benchmark::State& state) {
    if (state.range(0) == 0) {
        ::unsetenv("PYTHONUNBUFFERED");
    } else {
        ::setenv("PYTHONUNBUFFERED", "1", 1);
    }
    Sandbox sandbox;
    runner::Running running;
    CpuTime runner_cpu;
    CpuTime automation_cpu;
    CpuTime python_alone_cpu;
    double wall = 0;
    for (auto _ : state) {
        DiscardingSink sink;
        const CpuTime self_before = cpu_time(RUSAGE_SELF);
        const CpuTime children_before = cpu_time(RUSAGE_CHILDREN);
        const auto started = std::chrono::steady_clock::now();
        auto outcome = runner::execute_run(sandbox.folders,
                                           runner::RunArgs{"bench-run", "bench", "1.0.0", "main.py", "manual", {}, {}},
                                           running, sink);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        runner_cpu += cpu_time(RUSAGE_SELF) - self_before;
        automation_cpu += cpu_time(RUSAGE_CHILDREN) - children_before;
        if (!outcome || outcome->status != runner::RunStatus::Success || sink.count != line_count) {
            state.SkipWithError("the run lost lines or failed");
            return;
        }

        // The same automation with its output going nowhere.
        platform::SpawnOptions alone;
        alone.program = "/usr/bin/python3";
        alone.arguments = {sandbox.script.string()};
        alone.working_folder = sandbox.package_folder;
        const CpuTime alone_before = cpu_time(RUSAGE_CHILDREN);
        auto child = platform::ChildProcess::spawn(alone);
        if (!child) {
            state.SkipWithError("python3 did not start");
            return;
        }
        (void)child->wait();
        python_alone_cpu += cpu_time(RUSAGE_CHILDREN) - alone_before;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["lines_per_s"] = line_count * runs / wall;
    state.counters["runner_user_s"] = runner_cpu.user / runs;
    state.counters["runner_sys_s"] = runner_cpu.system / runs;
    state.counters["automation_user_s"] = automation_cpu.user / runs;
    state.counters["automation_sys_s"] = automation_cpu.system / runs;
    state.counters["python_alone_cpu_s"] = python_alone_cpu.total() / runs;
    state.counters["runner_to_automation"] = runner_cpu.total() / automation_cpu.total();
}
BENCHMARK(BM_RunLoop)
    ->ArgName("flush_every_line")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
