// The run loop and the channel at the speed of the pipe, through the real channel into a real page
// (GTK window, WebKitGTK view, the shell's page script, the shell's ChannelHub and its delivery
// through the web process's extension), under Xvfb.
//
// 1. Runner: `execute_run` of an automation (the system python3 behind .venv/bin/python) writing
//    1,000,000 progress lines, block-buffered and flushed after every line; every event must reach
//    the page. CPU of this process (the run's task thread, the main thread handing batches to
//    WebKit) beside the automation's (RUSAGE_CHILDREN around the run), and beside `wc -l` reading
//    the same script's output (wait4 of each side of `python3 main.py | wc -l`).
// 2. Channel: a task thread sends 2,000,000 events in batches as a run does; events per second
//    from the first send until the page has handed the last to its handler, the most bytes the
//    queue held, and the C heap in use after each run (it must not grow from run to run).
// 3. Latency: an automation writes a line every 10 ms with its wall-clock time; the page notes how
//    long each took to reach its handler.
#include <gtk/gtk.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_automation_sandbox.h"
#include "runner/run.h"
#include "shell/channels.h"
#include "shell/main_thread.h"
#include "shell/webkitgtk/page_delivery.h"
#include "shell/webkitgtk/page_script.h"

namespace {

using namespace larkspire;
using nlohmann::json;

// Matches the million progress lines of the sandbox automation; the runner check wants each of
// them at the page, and the `wc -l` check wants one more for the closing done line.
constexpr int runner_lines = bench::automation_lines;
// The channel figures make their own events rather than running the automation, so this count
// stands alone; at 128 events per batch it makes exactly 15,625 batches.
constexpr int channel_events = 2000000;
// Matches the 200 loop turns of slow.py; the latency check wants exactly this many latencies back
// from the page.
constexpr int latency_lines = 200;
using bench::cpu_time;
using bench::CpuTime;
using bench::seconds;
using Sandbox = bench::AutomationSandbox;

// Each channel counts what it receives and reports to the program when it has the expected number.
constexpr std::string_view page_script = R"JS(
(() => {
  const bench = { expected: 0, channels: [] };
  for (let n = 0; n < 64; n += 1) {
    const state = { count: 0, latencies: [] };
    const channel = new window.__shell.Channel((message) => {
      state.count += 1;
      if (message.t !== undefined) state.latencies.push(performance.timeOrigin + performance.now() - message.t);
      if (state.count === bench.expected) {
        window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ id: channel.id, count: state.count, latencies: state.latencies }));
      }
    });
    bench.channels.push(channel);
  }
  window.__bench = bench;
})();
)JS";

// One /proc/.../stat record: the name in its parentheses and the fields after it.
struct ProcessStat {
    // The command name, with any spaces or parentheses it holds.
    std::string name;
    // Index 0 is the state, so the parent pid is index 1 and user and system clock ticks are
    // indices 11 and 12, as proc(5) numbers the record.
    std::vector<std::string> fields;  // from the state on
    [[nodiscard]] long parent() const { return std::stol(fields.at(1)); }
    [[nodiscard]] double cpu_seconds() const {
        // Ticks are turned into seconds with the clock-tick rate; for example, 250 user plus 50
        // system ticks at 100 per second give 3.0 s.
        return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
};

// Gives nullopt for any entry that is not a readable process record, such as a non-numeric /proc
// entry or a process that ended after the directory was listed.
std::optional<ProcessStat> read_stat(const std::filesystem::path& file) {
    std::ifstream stat(file);
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    // The first '(' and the last ')' bound the name, so a name that itself holds ')' or spaces
    // does not shift the fields.
    const auto name_start = text.find('(');
    const auto name_end = text.rfind(')');
    // The `+ 2` skips the ") " between the name and the state.
    if (name_start == std::string::npos || name_end == std::string::npos || name_end + 2 > text.size())
        return std::nullopt;
    // For "42 (a b) S 7 …" the name is "a b" and the fields begin "S", "7".
    ProcessStat parsed{text.substr(name_start + 1, name_end - name_start - 1), {}};
    std::istringstream fields(text.substr(name_end + 2));
    for (std::string field; fields >> field;) parsed.fields.push_back(field);
    // cpu_seconds reads index 12, so a record with fewer than 13 fields is rejected here.
    if (parsed.fields.size() < 13) return std::nullopt;
    return parsed;
}

// CPU of this program's WebKit web processes (the page), from /proc.
double page_cpu_seconds() {
    double total = 0;
    // Sums only processes that are living now and whose parent is this program; the names are
    // matched on 15 characters because Linux truncates a command name to that length.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto stat = read_stat(entry.path() / "stat");
        if (stat && stat->name.starts_with("WebKitWebProces") && stat->parent() == getpid())
            total += stat->cpu_seconds();
    }
    return total;
}

// CPU of each thread of this program by its name (threads of one name added), from /proc.
std::map<std::string, double> thread_cpu_seconds() {
    // Threads that share a name are added into one entry, and a thread that has already ended is
    // not counted.
    std::map<std::string, double> by_name;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        if (const auto stat = read_stat(entry.path() / "stat")) by_name[stat->name] += stat->cpu_seconds();
    return by_name;
}

// The threads that took CPU between two readings, most first.
std::string thread_cpu_since(const std::map<std::string, double>& before) {
    // A thread missing from the earlier reading counts from zero. Anything under 5 ms is dropped
    // as idle.
    std::vector<std::pair<double, std::string>> used;
    for (const auto& [name, seconds] : thread_cpu_seconds()) {
        const auto earlier = before.find(name);
        // For example, 1.200 s before and 1.500 s now give 0.300 s.
        const double spent = seconds - (earlier == before.end() ? 0 : earlier->second);
        if (spent >= 0.005) used.emplace_back(spent, name);
    }
    // Sorting through reverse iterators puts the largest time first, with ties in descending name
    // order.
    std::sort(used.rbegin(), used.rend());
    std::string text;
    for (const auto& [spent, name] : used) {
        char line[96];
        // Thread names are at most 15 characters, so each entry fits the 96-byte buffer.
        std::snprintf(line, sizeof line, "%s%s %.3f s", text.empty() ? "" : ", ", name.c_str(), spent);
        text += line;
    }
    return text;
}

// What the page reported, by channel id.
class PageReports {
public:
    // Called on the GTK main thread from on_report; a second report with the same id replaces the
    // first.
    void add(const json& report) {
        std::lock_guard lock(mutex_);
        reports_[report["id"].get<int>()] = report;
        changed_.notify_all();
    }
    // Blocks the calling thread until a report with that id is stored, then returns a copy of it.
    json wait_for(int id) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reports_.contains(id); });
        return reports_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, json> reports_;
};

// Shared by the GTK main thread, through the signal callbacks, and by the bench thread. Each run
// takes a fresh channel id from next_channel, so an earlier run's report never satisfies a later
// wait.
struct Page {
    WebKitWebView* view = nullptr;
    std::shared_ptr<shell::ChannelHub> hub;
    PageReports reports;
    std::promise<void> loaded;
    int next_channel = 1;
};

// The page posts a JSON string; the string WebKit returns is newly allocated and freed with g_free
// after parsing.
void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    static_cast<Page*>(data)->reports.add(json::parse(text));
    g_free(text);
}

// Lets the bench thread start only once the page and its injected scripts are in place.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Page*>(data)->loaded.set_value();
}

// Queues the work on the main thread and blocks the caller until it has run, which is why `work`
// and `finished` can be captured by reference.
void on_main(std::function<void()> work) {
    std::promise<void> finished;
    shell::invoke_on_main([&] {
        work();
        finished.set_value();
    });
    finished.get_future().wait();
}

// Sets the count at which every channel in the page posts its report. It is one global value, so
// it holds for all 64 channels until the next call. The evaluation result is not awaited.
void expect_per_channel(Page& page, int count) {
    on_main([&] {
        const std::string script = "window.__bench.expected = " + std::to_string(count) + ";";
        webkit_web_view_evaluate_javascript(page.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

// The CPU of `wc -l` reading `python3 script`'s output, and the line count.
std::pair<CpuTime, long> wc_of(const std::filesystem::path& script) {
    // Builds `python3 script | wc -l` by hand: the writer's stdout feeds wc's stdin, and wc's
    // output comes back through a second pipe.
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) std::abort();
    const pid_t writer = fork();
    // The writer child exits with 127 if python3 cannot be started.
    if (writer == 0) {
        dup2(pipe_ends[1], 1);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl("/usr/bin/python3", "python3", script.c_str(), nullptr);
        _exit(127);
    }
    // Created after the first fork, so the writer holds no copy of this pipe.
    int count_pipe[2];
    if (pipe(count_pipe) != 0) std::abort();
    const pid_t counter = fork();
    // wc closes every pipe end it does not use, so its stdin reaches end of file once python3
    // exits.
    if (counter == 0) {
        dup2(pipe_ends[0], 0);
        dup2(count_pipe[1], 1);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        close(count_pipe[0]);
        close(count_pipe[1]);
        execl("/usr/bin/wc", "wc", "-l", nullptr);
        _exit(127);
    }
    // The parent must drop its ends of the first pipe as well. If it kept the write end open, wc
    // would never see end of file.
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    close(count_pipe[1]);
    char text[64] = {};
    // One read of at most 63 bytes is taken; wc's output, such as "1000001\n", is read with atol,
    // and -1 means nothing was read.
    const ssize_t got = read(count_pipe[0], text, sizeof text - 1);
    close(count_pipe[0]);
    int status = 0;
    rusage usage{};
    // Each wait4 fills `usage` with that child's own usage, and the second call overwrites it, so
    // the CPU returned is wc's alone.
    wait4(writer, &status, 0, &usage);
    wait4(counter, &status, 0, &usage);
    return {{seconds(usage.ru_utime), seconds(usage.ru_stime)}, got > 0 ? std::atol(text) : -1};
}

// PYTHONUNBUFFERED is set or cleared in this process's environment before the runs, so the
// automation sees that setting.
void runner_figures(Page& page, Sandbox& sandbox, bool flush_every_line, int runs) {
    if (flush_every_line) {
        setenv("PYTHONUNBUFFERED", "1", 1);
    } else {
        unsetenv("PYTHONUNBUFFERED");
    }
    expect_per_channel(page, runner_lines);
    runner::Running running;
    for (int run = 0; run < runs; ++run) {
        // Opens a new channel per run under a fresh id, so this run's report is the only one that
        // can end the wait.
        const int id = page.next_channel++;
        auto sink = page.hub->open(static_cast<std::uint64_t>(id));
        const double page_before = page_cpu_seconds();
        rusage faults_before{};
        getrusage(RUSAGE_SELF, &faults_before);
        const auto threads_before = thread_cpu_seconds();
        const CpuTime self_before = cpu_time(RUSAGE_SELF);
        // RUSAGE_THREAD covers only the calling thread, which is the one that calls execute_run.
        const CpuTime thread_before = cpu_time(RUSAGE_THREAD);
        // RUSAGE_CHILDREN counts only children that have ended and been waited for, so the
        // automation shows up in the difference once the run has reaped it.
        const CpuTime children_before = cpu_time(RUSAGE_CHILDREN);
        const auto started = std::chrono::steady_clock::now();
        auto outcome = runner::execute_run(sandbox.folders,
                                           runner::RunArgs{"bench-run", "bench", "1.0.0", "main.py", "manual", {}, {}},
                                           running, *sink);
        // Read right after the run returns, before waiting for the page, so this thread's CPU
        // leaves out the wait.
        const CpuTime thread_cpu = cpu_time(RUSAGE_THREAD) - thread_before;
        rusage thread_after{};
        // A thread's usage counts from its start, which is why the fault figure for the run thread
        // is labelled as such.
        getrusage(RUSAGE_THREAD, &thread_after);
        const CpuTime automation_cpu = cpu_time(RUSAGE_CHILDREN) - children_before;
        sink.reset();
        // The wall time is taken after the report arrives, so it includes delivery into the page.
        const json report = page.reports.wait_for(id);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Covers every thread of this program, including the main thread that hands batches to
        // WebKit.
        const CpuTime program_cpu = cpu_time(RUSAGE_SELF) - self_before;
        const double page_cpu = page_cpu_seconds() - page_before;
        rusage faults_after{};
        getrusage(RUSAGE_SELF, &faults_after);
        // The page reports only when its count equals the expected count, so a report with a
        // different count means lines went missing.
        if (!outcome || outcome->status != runner::RunStatus::Success || report["count"] != runner_lines) {
            std::fprintf(stderr, "the run lost lines or failed\n");
            std::exit(1);
        }
        // The `wc -l` comparison runs after all readings for the run are taken, so its CPU does
        // not enter the program or automation figures. The extra line it counts is the done event.
        // For example, a program time of 2.0 s against 1.0 s for the automation prints 2.000.
        const auto [wc_cpu, wc_lines] = wc_of(sandbox.package_folder / "main.py");
        if (wc_lines != runner_lines + 1) std::exit(1);
        std::printf(
            "%-9s run %d: %.0f k lines/s into the page; program %.3f s (user %.3f, sys %.3f; run thread %.3f), "
            "automation %.3f s, wc -l %.3f s, page %.3f s -> program : automation %.3f, program : wc -l %.2f\n",
            flush_every_line ? "flushed" : "buffered", run + 1, runner_lines / wall / 1000, program_cpu.total(),
            program_cpu.user, program_cpu.system, thread_cpu.total(), automation_cpu.total(), wc_cpu.total(), page_cpu,
            program_cpu.total() / automation_cpu.total(), program_cpu.total() / wc_cpu.total());
        std::printf("          page faults of the program during the run: %ld (run thread since its start: %ld)\n",
                    faults_after.ru_minflt - faults_before.ru_minflt, thread_after.ru_minflt);
        std::printf("          threads of the program: %s\n", thread_cpu_since(threads_before).c_str());
        std::fflush(stdout);
    }
}

// A thread sends events through a freshly opened sink, the way a run's task thread would. The wall
// time runs from before that thread starts until the page's report for this run arrives.
void channel_figures(Page& page, int runs) {
    expect_per_channel(page, channel_events);
    for (int run = 0; run < runs; ++run) {
        const int id = page.next_channel++;
        const double page_before = page_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        CpuTime sender_cpu;
        std::thread sender([&] {
            // Measured on the sender thread itself; the join below makes sender_cpu visible to
            // this thread.
            const CpuTime before = cpu_time(RUSAGE_THREAD);
            auto sink = page.hub->open(static_cast<std::uint64_t>(id));
            MessageBatch batch;
            for (int i = 0; i < channel_events;) {
                // The last batch may be short when the total is not a multiple of 128. The send
                // result is ignored, and the batch is cleared so it can be reused.
                for (int n = 0; n < 128 && i < channel_events; ++n, ++i) {
                    batch.text() += R"({"event":"progress","fraction":0.5,"message":"Schritt )";
                    batch.text() += std::to_string(i);
                    batch.text() += "\"}";
                    batch.end_message();
                }
                (void)sink->send_batch(batch);
                batch.clear();
            }
            sender_cpu = cpu_time(RUSAGE_THREAD) - before;
        });
        sender.join();
        const json report = page.reports.wait_for(id);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (report["count"] != channel_events) std::exit(1);
        std::printf(
            "channel   run %d: %.2f M events/s into the page (%d in %.3f s), sender %.3f s, page %.3f s, "
            "queue peak %.1f MiB\n",
            run + 1, channel_events / wall / 1e6, channel_events, wall, sender_cpu.total(),
            page_cpu_seconds() - page_before, static_cast<double>(page.hub->peak_held_bytes()) / (1 << 20));
        // uordblks is the number of bytes malloc has handed out and not yet freed; shifting by 20
        // gives whole MiB, rounded down.
        std::printf("          heap in use after the run: %zu MiB\n", mallinfo2().uordblks >> 20);
        std::fflush(stdout);
    }
}

// Buffering is left on, but slow.py flushes after each line itself. Each latency is the page's
// wall-clock time at the handler minus the `t` the automation wrote, both in milliseconds since
// the epoch.
void latency_figures(Page& page, Sandbox& sandbox) {
    unsetenv("PYTHONUNBUFFERED");
    expect_per_channel(page, latency_lines);
    runner::Running running;
    const int id = page.next_channel++;
    auto sink = page.hub->open(static_cast<std::uint64_t>(id));
    const auto threads_before = thread_cpu_seconds();
    auto outcome = runner::execute_run(
        sandbox.folders, runner::RunArgs{"bench-slow", "bench", "1.0.0", "slow.py", "manual", {}, {}}, running, *sink);
    sink.reset();
    json report = page.reports.wait_for(id);
    std::vector<double> latencies = report["latencies"].get<std::vector<double>>();
    if (!outcome || latencies.size() != latency_lines) std::exit(1);
    // With 200 sorted values, the median is element 100, the 99th percentile is element 198, and
    // the largest is the last.
    std::sort(latencies.begin(), latencies.end());
    std::printf("latency: %zu lines every 10 ms: median %.2f ms, 99th %.2f ms, most %.2f ms (write to handler)\n",
                latencies.size(), latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100],
                latencies.back());
    std::printf("          threads of the program: %s\n", thread_cpu_since(threads_before).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // argv[1] is read with atoi, so text that is not a number gives 0 runs.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    // Optional: which figures, of "runner", "channel" and "latency" (all by default).
    const std::string only = argc > 2 ? argv[2] : "runner,channel,latency";
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
        return 1;
    }
    auto extension = shell::channel_extension_folder();
    if (!extension) {
        std::fprintf(stderr, "%s\n", extension.error().c_str());
        return 1;
    }
    // Set on the default context before the view below is created, so the page's web process loads
    // the channel extension.
    shell::use_channel_extension(webkit_web_context_get_default(), *extension);
    Page page;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Registering "bench" gives the page `window.webkit.messageHandlers.bench`, which the page
    // script posts its reports to.
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_report), &page);
    // The bench script builds its channels with `window.__shell.Channel`, so it is added after the
    // bridge script. Both run at document start in the top frame.
    for (const std::string& source :
         {shell::bridge_page_script("bench-key", "bench-frame-key-0001"), std::string(page_script)}) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager keeps its own reference once the script is added.
        webkit_user_script_unref(script);
    }
    page.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    // The hub delivers into this view; the bench thread opens every channel through it.
    page.hub = std::make_shared<shell::ChannelHub>(shell::deliver_to_page(page.view));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page.view));
    g_signal_connect(page.view, "load-changed", G_CALLBACK(on_load_changed), &page);
    webkit_web_view_load_html(page.view, "<!doctype html><title>bench</title><p>bench</p>", "http://localhost/");
    gtk_widget_show_all(window);

    // Naming the thread "run" lists its CPU under that name in the thread figures. Nothing touches
    // the page until the load has finished.
    std::thread bench([&] {
        pthread_setname_np(pthread_self(), "run");
        page.loaded.get_future().wait();
        Sandbox sandbox;
        std::printf("load average at start: ");
        std::fflush(stdout);
        std::system("cut -d' ' -f1-3 /proc/loadavg");
        if (only.find("runner") != std::string::npos) {
            runner_figures(page, sandbox, /*flush_every_line=*/false, runs);
            runner_figures(page, sandbox, /*flush_every_line=*/true, runs);
        }
        if (only.find("channel") != std::string::npos) channel_figures(page, runs);
        if (only.find("latency") != std::string::npos) latency_figures(page, sandbox);
        // Times one text of 16,000 events through JSON.parse and through the page's channel
        // delivery, each averaged over 20 passes. Setting the expected count to -1 keeps the
        // channels from reporting, and the result comes back under id 999.
        if (only.find("pagejs") != std::string::npos) {
            on_main([&] {
                const char* js = R"JS(
                  (() => {
                    const parts = [];
                    for (let i = 0; i < 16000; i += 1) parts.push('{"event":"progress","fraction":0.5,"message":"Schritt ' + i + '"}');
                    const text = '[[63,0,[' + parts.join(',') + ']]]';
                    let t0 = performance.now();
                    for (let r = 0; r < 20; r += 1) JSON.parse(text);
                    const parse = (performance.now() - t0) / 20;
                    window.__bench.expected = -1;
                    t0 = performance.now();
                    for (let r = 0; r < 20; r += 1) window.__shellChannels(text);
                    const deliver = (performance.now() - t0) / 20;
                    window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ id: 999, bytes: text.length, parse, deliver }));
                  })();
                )JS";
                webkit_web_view_evaluate_javascript(page.view, js, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            });
            std::printf("page alone: %s\n", page.reports.wait_for(999).dump().c_str());
        }
        std::printf("load average at end: ");
        std::fflush(stdout);
        std::system("cut -d' ' -f1-3 /proc/loadavg");
        // gtk_main_quit is called on the main thread; gtk_main then returns and main joins this
        // thread.
        shell::invoke_on_main([] { gtk_main_quit(); });
    });
    gtk_main();
    bench.join();
    return 0;
}
