/*
 * Runs small Python automations end to end through execute_run and start_run and checks what
 * reaches a ProgressSink and what the RunOutcome says. RunFixture owns one AutomationSandbox, one
 * Running registry and one RecordingSink that every test in it shares; run and run_script pass all
 * three to execute_run. Printed lines become sink messages: lines after the "::kavri::" prefix
 * pass on as JSON, other lines become info log events, and lowercase done events are held back to
 * decide the outcome. Other groups check the order of argument checks, file modes and sweeping of
 * run files, cancellation of whole process trees, and runs that span separate program instances
 * started with posix_spawn.
 */
#include "runner/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "runner/support/automation_sandbox.h"
#include "runner/support/recording_sink.h"

// Instance passes this to posix_spawn, so each spawned program instance gets the test's own
// environment.
extern char** environ;

namespace larkspire::runner {
namespace {

using nlohmann::json;
using testing::AutomationSandbox;
using testing::is_log;
using testing::read_file;
using testing::RecordingSink;
using testing::write_file;

// True while the process exists and is not a zombie.
bool is_alive(int pid) {
    // A pid with no /proc entry (never existed or already reaped) fails to open and counts as not
    // alive.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold ')' or spaces, so the state letter is found
    // after the last ')'. Example: for "123 (python3) S 1 ..." the last ')' is at index 12, so
    // index 14 holds 'S' and the process is alive.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Sets an environment variable for one test and puts back what was there.
class ScopedEnvironment {
public:
    // The old value is copied into a string before setenv, because setenv may invalidate the
    // pointer that getenv returned.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    // Puts the variable back to its earlier value, or removes it if it was unset before.
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Copying is deleted because two copies would each restore the variable on destruction.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Not owned; the constructor keeps the pointer, so the name must outlive the object, as the
    // string literals used here do.
    const char* name_;
    // Empty when the variable was unset before the constructor ran, which makes the destructor
    // unset it.
    std::optional<std::string> old_;
};

// Fixture for tests that start a real interpreter; each test gets a fresh sandbox, registry and
// recording sink.
class RunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here spawns python, so a missing interpreter fails once in SetUp and no run
        // is attempted.
        if (testing::system_python().empty()) GTEST_FAIL() << "no system python3 (/usr/bin/python3) on this machine";
    }

    // The fixture's running and sink are passed by reference, so tests can inspect them after the
    // call returns.
    Result<RunOutcome> run(RunArgs args) { return execute_run(sandbox.folders, std::move(args), running, sink); }

    // Installs `script` as main.py and runs it; the start must succeed.
    RunOutcome run_script(std::string_view script) {
        // Installs the script before building the arguments, because args() describes the
        // installed package.
        sandbox.install(script);
        Result<RunOutcome> outcome = run(sandbox.args());
        // A failed start becomes an exception, which gtest reports as a failure of the test that
        // called it.
        if (!outcome) throw std::runtime_error(std::string(outcome.error().text));
        return *outcome;
    }

    AutomationSandbox sandbox;
    Running running;
    RecordingSink sink;
};

using RunEvents = RunFixture;
using RunResults = RunFixture;
using RunStart = RunFixture;
using RunCancellation = RunFixture;

// Builds the log event the runner makes from a plain line. nlohmann::json sorts object keys, so
// the dump reads event, level, message, just as the runner's re-serialised events do.
std::string log_of(const std::string& message) {
    return json{{"event", "log"}, {"level", "info"}, {"message", message}}.dump();
}

// Covers the line rules: prefixed JSON is re-serialised with sorted keys, and malformed JSON or a
// prefix in other case falls back to a log of the whole line. Trailing carriage returns are cut,
// while empty lines and a lone "\r\n" vanish and a whitespace-only line stays. An invalid byte is
// replaced, not dropped, and prefixed non-objects such as [1, 2] or " null " pass as JSON.
TEST_F(RunEvents, every_kind_of_line_reaches_the_sink_in_output_order) {
    run_script(R"PY(
import sys
out = sys.stdout.buffer
out.write(b'::kavri::{"fraction": 0.5, "event": "progress", "message": "Halbzeit"}\n')
out.write(b'plain line\n')
out.write(b'::kavri::{broken\n')
out.write(b'::Kavri::{"event":"x"}\n')
out.write(b'abc\r\r\n')
out.write(b'\r\n')
out.write(b'\n')
out.write(b'  \n')
out.write(b'bad \xff byte\n')
out.write(b'::kavri::[1, 2]\n')
out.write(b'::kavri:: null \n')
out.write(b'::kavri::{"event":"summary","text":"Gr\xc3\xbcsse"}\n')
out.flush()
out.write(b'last line without feed')
)PY");
    // The order of this list is the order of the output; the line flushed last, without a line
    // feed, still arrives.
    const std::vector<std::string> expected{
        R"({"event":"progress","fraction":0.5,"message":"Halbzeit"})",
        log_of("plain line"),
        log_of("::kavri::{broken"),
        log_of("::Kavri::{\"event\":\"x\"}"),
        log_of("abc"),
        log_of("  "),
        log_of("bad \xEF\xBF\xBD byte"),
        "[1,2]",
        "null",
        "{\"event\":\"summary\",\"text\":\"Gr\xC3\xBCsse\"}",
        log_of("last line without feed"),
    };
    EXPECT_EQ(sink.texts(), expected);
}

// Only lowercase "done" events are held back; "Done" passes on as an ordinary message. The last
// done event carries no message, so the failed message "first" does not carry over.
TEST_F(RunEvents, done_events_are_held_back_and_the_last_one_decides) {
    const RunOutcome outcome = run_script(R"PY(
print('::kavri::{"event":"done","status":"failed","message":"first"}')
print('after the first')
print('::kavri::{"event":"Done","status":"failed"}')
print('::kavri::{"event":"done","status":"success"}')
print('after the last')
)PY");
    EXPECT_EQ(outcome.status, RunStatus::Success);
    EXPECT_EQ(outcome.message, std::nullopt);
    const std::vector<std::string> expected{log_of("after the first"), R"({"event":"Done","status":"failed"})",
                                            log_of("after the last")};
    EXPECT_EQ(sink.texts(), expected);
}

// A 100000-byte plain line and a prefixed event holding a 1000000-byte message must each arrive as
// one message, not cut at buffer boundaries.
TEST_F(RunEvents, lines_far_longer_than_the_read_buffer_arrive_whole) {
    run_script(R"PY(
import sys
sys.stdout.write('x' * 100000 + '\n')
sys.stdout.write('::kavri::{"event":"log","level":"info","message":"' + 'y' * 1000000 + '"}\n')
sys.stdout.write('z' * 262143 + '\n' + 'w' * 262144 + '\n' + 'v')
)PY");
    const auto logs = sink.log_messages();
    // Five, because the prefixed event is itself a log event and so counts among the log messages.
    ASSERT_EQ(logs.size(), 5U);
    EXPECT_EQ(logs[0], std::string(100000, 'x'));
    EXPECT_EQ(logs[1], std::string(1000000, 'y'));
    // The read buffer's size less one and its size, and a last line without a line feed.
    EXPECT_EQ(logs[2], std::string(262143, 'z'));
    EXPECT_EQ(logs[3], std::string(262144, 'w'));
    EXPECT_EQ(logs[4], "v");
}

// Checks each line as it arrives instead of keeping a million events, and counts the hand-overs.
class CountingSink final : public ProgressSink {
public:
    // Routes whole-message sends through send_text, so both paths are checked and counted.
    bool send(const json& message) override { return send_text(message.dump()); }
    bool send_text(std::string_view text) override {
        // The n-th text handed over must be the log event for the number n, which catches both
        // loss and reordering.
        if (text != log_of(std::to_string(count))) ++out_of_order;
        ++count;
        return false;  // a page that has gone away must not stop the run
    }
    // Counts each hand-over of a batch before leaving it to the base class, so tests can see how
    // many lines the runner gathers per wake-up.
    bool send_batch(const MessageBatch& batch) override {
        ++batches;
        return ProgressSink::send_batch(batch);
    }
    std::size_t batches = 0;
    std::size_t count = 0;
    std::size_t out_of_order = 0;
};

// The done event is held back, so exactly the million numbered lines reach the sink, each in
// order.
TEST_F(RunEvents, a_million_lines_all_arrive_in_order) {
    sandbox.install(R"PY(
import sys
w = sys.stdout.write
for i in range(1000000):
    w('%d\n' % i)
print('::kavri::{"event":"done","status":"success"}')
)PY");
    CountingSink counting;
    auto outcome = execute_run(sandbox.folders, sandbox.args(), running, counting);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, RunStatus::Success);
    EXPECT_EQ(counting.count, 1000000U);
    EXPECT_EQ(counting.out_of_order, 0U);
}

// Each line is flushed with a short sleep in between; the runner must still gather lines. Fewer
// than 500 batches for 2000 lines means at least four lines per hand-over on average.
TEST_F(RunEvents, a_writer_that_flushes_every_line_is_read_many_lines_at_a_time) {
    sandbox.install(R"PY(
import sys, time
for i in range(2000):
    sys.stdout.write('%d\n' % i)
    sys.stdout.flush()
    time.sleep(0.0002)
)PY");
    CountingSink counting;
    auto outcome = execute_run(sandbox.folders, sandbox.args(), running, counting);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(counting.count, 2000U);
    EXPECT_EQ(counting.out_of_order, 0U);
    EXPECT_LT(counting.batches, 2000U / 4) << "the loop woke for nearly every line";
}

TEST_F(RunEvents, a_line_is_handed_on_without_waiting_for_more_output) {
    // The automation waits, after its first line, until the sink has that line.
    sandbox.install(R"PY(
import os, sys, time
print('first', flush=True)
deadline = time.monotonic() + 20
while not os.path.exists(sys.argv[0] + '.seen') and time.monotonic() < deadline:
    time.sleep(0.001)
print('second' if time.monotonic() < deadline else 'timed out', flush=True)
)PY");
    // sys.argv[0] is package_folder/main.py, so this writes the marker the script polls for. If
    // the runner held "first" back until more output came, the script would wait out its 20 s
    // deadline, print "timed out" and break the 10 s bound.
    sink.on_message = [&](const json&) { testing::write_file(sandbox.package_folder() / "main.py.seen", ""); };
    const auto started = std::chrono::steady_clock::now();
    auto outcome = execute_run(sandbox.folders, sandbox.args(), running, sink);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(sink.log_messages(), (std::vector<std::string>{"first", "second"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// One row of the outcome table; name becomes the suffix of the generated test name, and an empty
// optional means the field must be absent.
struct ResultCase {
    const char* name;
    const char* script;
    RunStatus status;
    std::optional<std::string> message;
    std::optional<std::string> error_type;
};

// Combines the fixture with a parameter, so each ResultCase runs in a fresh sandbox.
class RunResultTable : public RunFixture, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(RunResultTable, the_outcome_follows_the_last_done_event) {
    const ResultCase& c = GetParam();
    const RunOutcome outcome = run_script(c.script);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.error_type, c.error_type);
    // output_dir is expected to be the sandbox output folder whatever the status.
    EXPECT_EQ(outcome.output_dir, sandbox.output_folder().string());
}

// A success keeps no message and outlasts a non-zero exit. An unknown status string or a numeric
// status gives Error, keeping any error_type. No done event gives Error with NoResult, whether the
// script exits cleanly, raises, or is killed. A done event before a crash keeps its outcome.
const ResultCase result_cases[] = {
    {"success_with_a_message",
     R"(print('::kavri::{"event":"done","status":"success","message":"ignored"}'))",
     RunStatus::Success,
     {},
     {}},
    {"success_then_a_nonzero_exit",
     "import sys\nprint('::kavri::{\"event\":\"done\",\"status\":\"success\"}')\nsys.exit(3)",
     RunStatus::Success,
     {},
     {}},
    {"failed_with_a_message",
     R"(print('::kavri::{"event":"done","status":"failed","message":"Keine Datei"}'))",
     RunStatus::Failed,
     "Keine Datei",
     {}},
    {"failed_without_a_message", R"(print('::kavri::{"event":"done","status":"failed"}'))", RunStatus::Failed, {}, {}},
    {"another_status",
     R"(print('::kavri::{"event":"done","status":"aborted","error_type":"Timeout"}'))",
     RunStatus::Error,
     {},
     "Timeout"},
    {"a_numeric_status", R"(print('::kavri::{"event":"done","status":1}'))", RunStatus::Error, {}, {}},
    {"no_done_event_and_a_clean_exit", "print('nothing to report')", RunStatus::Error, {}, "NoResult"},
    {"a_crash_without_done", "raise RuntimeError('boom')", RunStatus::Error, {}, "NoResult"},
    {"killed_by_a_signal", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)", RunStatus::Error, {}, "NoResult"},
    {"a_done_event_then_a_crash",
     "print('::kavri::{\"event\":\"done\",\"status\":\"failed\",\"message\":\"m\"}', flush=True)\nraise SystemExit(9)",
     RunStatus::Failed,
     "m",
     {}},
};

// gtest needs parameter names made of letters, digits and underscores, which is why the case names
// use underscores.
INSTANTIATE_TEST_SUITE_P(RunResults, RunResultTable, ::testing::ValuesIn(result_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// outcome_json writes fields in a fixed order, not sorted, with null for an absent error_type;
// duration_ms varies, so it is taken from the outcome.
TEST_F(RunResults, the_answer_is_written_in_field_order) {
    const RunOutcome outcome = run_script(R"(print('::kavri::{"event":"done","status":"failed","message":"Nö"}'))");
    EXPECT_EQ(outcome_json(outcome), R"({"status":"failed","duration_ms":)" + std::to_string(outcome.duration_ms) +
                                         R"(,"message":"Nö","error_type":null,"output_dir":)" +
                                         json(sandbox.output_folder().string()).dump() + "}");
}

// A 0.25 s sleep must give at least 250 ms, so the timing covers the whole life of the process.
TEST_F(RunResults, the_duration_covers_the_whole_run) {
    const RunOutcome outcome = run_script("import time\ntime.sleep(0.25)");
    EXPECT_GE(outcome.duration_ms, 250U);
}

TEST_F(RunStart, the_run_file_environment_and_streams_are_as_the_automation_expects) {
    ScopedEnvironment python_path("PYTHONPATH", "/nowhere");
    ScopedEnvironment python_home("PYTHONHOME", "/nowhere");  // would stop python from starting at all
    ScopedEnvironment virtual_env("VIRTUAL_ENV", "/nowhere");
    ScopedEnvironment kept("LARKSPIRE_TEST_KEPT", "kept");
    // The script copies its run file before the runner can remove it and reports the environment,
    // working folder, argv and stdin as one prefixed event.
    sandbox.install(R"PY(
import json, os, shutil, sys
shutil.copyfile(os.environ['KAVRI_RUN_FILE'], 'run-copy.json')
names = ['KAVRI_RUN_FILE', 'PYTHONUTF8', 'PYTHONDONTWRITEBYTECODE', 'PYTHONPATH', 'PYTHONHOME', 'VIRTUAL_ENV',
         'LARKSPIRE_TEST_KEPT']
report = {name: os.environ.get(name) for name in names}
report.update(event='env', cwd=os.getcwd(), argv=sys.argv, stdin=sys.stdin.read())
print('::kavri::' + json.dumps(report))
sys.stderr.write('Warnung: \u00e4\n')
print('::kavri::{"event":"done","status":"success"}')
)PY");
    // A named run id, so the run folder "run-7" can be checked afterwards.
    RunArgs args = sandbox.args("run-7");
    // Keys out of order and non-ASCII text test how the run file is serialised.
    args.inputs = json::parse(R"({"zeta":1,"alpha":{"b":2,"a":"Grüsse ✓"},"list":[3,1]})");
    args.config = nullptr;
    auto outcome = run(std::move(args));
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->status, RunStatus::Success);

    const std::filesystem::path run_file = sandbox.run_folder("run-7") / "run.json";
    // The run file has sorted keys, non-ASCII text written unescaped, config as null, and run_id,
    // output_dir and trigger added.
    EXPECT_EQ(read_file(sandbox.package_folder() / "run-copy.json"),
              R"({"config":null,"inputs":{"alpha":{"a":"Grüsse ✓","b":2},"list":[3,1],"zeta":1},"output_dir":)" +
                  json(sandbox.output_folder().string()).dump() + R"(,"run_id":"run-7","trigger":"manual"})");

    // Only the env event reaches the sink: the done event is held back and stderr goes to a file.
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 1U);
    const json& env = messages[0];
    EXPECT_EQ(env["KAVRI_RUN_FILE"], run_file.string());
    EXPECT_EQ(env["PYTHONUTF8"], "1");
    EXPECT_EQ(env["PYTHONDONTWRITEBYTECODE"], "1");
    // These three variables set above are gone in the automation, while the unrelated
    // LARKSPIRE_TEST_KEPT passes through.
    EXPECT_TRUE(env["PYTHONPATH"].is_null());
    EXPECT_TRUE(env["PYTHONHOME"].is_null());
    EXPECT_TRUE(env["VIRTUAL_ENV"].is_null());
    EXPECT_EQ(env["LARKSPIRE_TEST_KEPT"], "kept");
    // canonical resolves any symlinks in the sandbox path, because os.getcwd reports the resolved
    // folder.
    EXPECT_EQ(env["cwd"], std::filesystem::canonical(sandbox.package_folder()).string());
    EXPECT_EQ(env["argv"], json::array({(sandbox.package_folder() / "main.py").string()}));
    // Reading stdin to its end gives an empty string at once, so the automation cannot block
    // waiting for input.
    EXPECT_EQ(env["stdin"], "");

    // A run that ends removes its run file, yet the run folder and its stderr.log stay.
    EXPECT_FALSE(std::filesystem::exists(run_file));
    // stderr is captured byte for byte into stderr.log, with the non-ASCII letter kept as UTF-8.
    EXPECT_EQ(read_file(sandbox.run_folder("run-7") / "stderr.log"), "Warnung: ä\n");
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.output_folder()));
    EXPECT_EQ(running.size(), 0U);
}

TEST_F(RunStart, only_this_user_may_read_the_run_file_and_its_folder) {
    // A folder and run file from an older version, open to everyone, are narrowed too.
    const std::filesystem::path run_folder = sandbox.run_folder("run-1");
    // The first pass starts from nothing; the second pre-creates the folder, its parent and the
    // run file with wider modes.
    for (bool existed : {false, true}) {
        if (existed) {
            std::filesystem::create_directories(run_folder);
            ::chmod(run_folder.c_str(), 0755);
            ::chmod(run_folder.parent_path().c_str(), 0755);
            write_file(run_folder / "run.json", "{}");
            ::chmod((run_folder / "run.json").c_str(), 0644);
        }
        // A fresh sink each pass, so log_messages holds only this pass's three modes.
        RecordingSink mode_sink;
        sandbox.install(R"PY(
import os, stat
run_file = os.environ['KAVRI_RUN_FILE']
for path in [run_file, os.path.dirname(run_file), os.path.dirname(os.path.dirname(run_file))]:
    print(oct(stat.S_IMODE(os.stat(path).st_mode)))
)PY");
        ASSERT_TRUE(execute_run(sandbox.folders, sandbox.args(), running, mode_sink));
        // The run file must be 0600 and its folder and the folder above it 0700, in both passes.
        EXPECT_EQ(mode_sink.log_messages(), (std::vector<std::string>{"0o600", "0o700", "0o700"})) << existed;
    }
}

TEST(StaleRunFiles, run_files_left_behind_are_removed_and_the_rest_stays) {
    AutomationSandbox sandbox;
    // "crashed-1" is an older version's (no lock file), "crashed-2" has a lock nobody holds, and
    // "live" one that a run holds.
    for (const char* run_id : {"crashed-1", "crashed-2", "live"}) {
        std::filesystem::create_directories(sandbox.run_folder(run_id));
        write_file(sandbox.run_folder(run_id) / "run.json", R"({"inputs":{"password":"secret"}})");
        write_file(sandbox.run_folder(run_id) / "stderr.log", "log");
    }
    write_file(sandbox.run_folder("crashed-2") / "run.lock", "");
    // A shared lock held on live/run.lock marks that run as in progress, so its run.json must
    // survive the sweep.
    std::optional<platform::FileLock> live = platform::FileLock::hold_shared(sandbox.run_folder("live") / "run.lock");
    ASSERT_TRUE(live);
    // A run folder without any files must be left as it is.
    std::filesystem::create_directories(sandbox.run_folder("empty"));
    remove_stale_run_files(sandbox.folders);
    for (const char* run_id : {"crashed-1", "crashed-2"}) {
        EXPECT_FALSE(std::filesystem::exists(sandbox.run_folder(run_id) / "run.json")) << run_id;
        // The sweep removes only run.json; stderr.log stays for the crashed runs.
        EXPECT_EQ(read_file(sandbox.run_folder(run_id) / "stderr.log"), "log") << run_id;
    }
    EXPECT_TRUE(std::filesystem::exists(sandbox.run_folder("live") / "run.json"));
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.run_folder("empty")));
    // Nothing to do without any runs folder.
    AutomationSandbox fresh;
    // A sandbox with no runs folder at all must not make the sweep fail or throw.
    remove_stale_run_files(fresh.folders);
}

TEST_F(RunStart, the_run_is_in_running_while_it_reads_and_leaves_at_its_end) {
    bool entered = false;
    // Records, while a message is being handed on, whether the run is registered under its id.
    sink.on_message = [&](const json&) { entered = running.contains("run-1"); };
    run_script("print('hello')");
    EXPECT_TRUE(entered);
    EXPECT_EQ(running.size(), 0U);
}

TEST_F(RunStart, an_entry_with_backslashes_names_a_script_in_a_subfolder) {
    sandbox.install("print('from the subfolder')", "src/tools/main.py");
    // Backslashes count as separators and "./" parts are dropped, so this entry names
    // src/tools/main.py.
    auto outcome = run(sandbox.args("run-1", "src\\tools/./main.py"));
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(sink.log_messages(), std::vector<std::string>{"from the subfolder"});
}

// The second complaint is shorter than the first; an appended or untruncated log would keep part
// of the first text.
TEST_F(RunStart, the_same_run_id_again_reuses_its_folder_and_empties_its_error_log) {
    sandbox.install("import sys\nsys.stderr.write('a long first complaint\\n')");
    ASSERT_TRUE(run(sandbox.args("again")));
    EXPECT_EQ(read_file(sandbox.run_folder("again") / "stderr.log"), "a long first complaint\n");
    sandbox.install("import sys\nsys.stderr.write('second\\n')");
    ASSERT_TRUE(run(sandbox.args("again")));
    EXPECT_EQ(read_file(sandbox.run_folder("again") / "stderr.log"), "second\n");
}

// Answers the data folder to the first `answers` calls only, as if it vanished in between.
class VanishingFolders final : public platform::AppFolders {
public:
    VanishingFolders(const platform::FixedFolders& base, int answers) : base_(base), answers_(answers) {}
    // Post-decrement: with answers 1 the first call sees 1 and answers, leaving 0, and every later
    // call sees 0 or less and gets nullopt.
    std::optional<std::filesystem::path> app_data_folder() const override {
        if (answers_-- <= 0) return std::nullopt;
        return base_.app_data;
    }
    std::optional<std::filesystem::path> documents_folder() const override { return base_.documents; }
    std::optional<std::filesystem::path> program_folder() const override { return base_.program; }

private:
    // Held by reference, so the FixedFolders passed in must outlive this object.
    const platform::FixedFolders& base_;
    // Mutable because app_data_folder is const yet must count its calls.
    mutable int answers_;
};

TEST_F(RunStart, checks_of_the_arguments_come_first_in_their_order) {
    // Nothing is installed: arguments that pass every check end at the missing interpreter.
    struct Case {
        std::string run_id;
        std::string slug;
        std::string version;
        std::string entry;
        UserMessage message;
    };
    // Copied out so the table below stays short.
    const UserMessage invalid = messages::invalid_run_arguments;
    const UserMessage incomplete = messages::automation_incomplete;
    // A run id of letters, digits and hyphens up to 64 characters passes; 65, empty, underscore,
    // space, non-ASCII and "../x" fail. An entry with a backslash passes, while an empty, parent,
    // drive, server, absolute or NUL-holding entry fails. The "Demo" and last rows show run
    // arguments are checked before the package reference "1.2".
    const Case cases[] = {
        {std::string(64, 'a'), "demo", "1.0.0", "main.py", incomplete},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "demo", "1.0.0", "main.py", incomplete},
        {"ABC-xyz-09", "demo", "1.0.0", "main.py", incomplete},
        {std::string(65, 'a'), "demo", "1.0.0", "main.py", invalid},
        {"", "demo", "1.0.0", "main.py", invalid},
        {"a_b", "demo", "1.0.0", "main.py", invalid},
        {"a b", "demo", "1.0.0", "main.py", invalid},
        {"\xC3\xA4", "demo", "1.0.0", "main.py", invalid},
        {"../x", "demo", "1.0.0", "main.py", invalid},
        {"r", "demo", "1.0.0", "src\\main.py", incomplete},
        {"r", "demo", "1.0.0", "", invalid},
        {"r", "demo", "1.0.0", "../main.py", invalid},
        {"r", "demo", "1.0.0", "C:main.py", invalid},
        {"r", "demo", "1.0.0", "\\\\server\\share\\main.py", invalid},
        {"r", "demo", "1.0.0", "/etc/passwd", invalid},
        {"r", "demo", "1.0.0", std::string("main.py\0x", 9), invalid},
        {"r", "Demo", "1.0.0", "main.py", invalid},
        {"r", "-demo", "1.0.0", "main.py", invalid},
        {"r", std::string(81, 'a'), "1.0.0", "main.py", invalid},
        {"r", "Demo", "1.2", "main.py", invalid},
        {"r", "demo", "1.2", "main.py", messages::invalid_package_ref},
        {"r", "demo", "1.2.x", "main.py", messages::invalid_package_ref},
        {"bad id", "demo", "1.2", "../x", invalid},
    };
    for (const auto& c : cases) {
        // Builds valid arguments for the given run id and entry, then overrides slug and version.
        RunArgs args = sandbox.args(c.run_id, c.entry);
        args.slug = c.slug;
        args.version = c.version;
        auto outcome = run(std::move(args));
        ASSERT_FALSE(outcome) << c.run_id << " " << c.slug << " " << c.version << " " << c.entry;
        EXPECT_EQ(outcome.error(), c.message) << c.run_id << " " << c.slug << " " << c.version << " " << c.entry;
    }
    // No check may create the runs folder or the Documents folder, so all of them run before
    // anything is written.
    EXPECT_FALSE(std::filesystem::exists(*sandbox.folders.app_data / "runs"));
    EXPECT_FALSE(std::filesystem::exists(*sandbox.folders.documents));
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(running.size(), 0U);
}

TEST_F(RunStart, each_failing_step_answers_its_message) {
    const std::filesystem::path venv_python = sandbox.package_folder() / ".venv" / "bin" / "python";
    const std::filesystem::path run_folder = sandbox.run_folder("run-1");
    // run_file_stays is true for steps that fail after the run file was written, which then
    // remains.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        UserMessage message;
        bool run_file_stays = false;
    };
    const Case cases[] = {
        {"no data folder", [&] { sandbox.folders.app_data.reset(); }, messages::app_data_unreachable},
        {"no environment", [&] { std::filesystem::remove_all(sandbox.package_folder() / ".venv"); },
         messages::automation_incomplete},
        {"a dangling interpreter link",
         [&] {
             // Replaces the interpreter with a link to a path that does not exist.
             std::filesystem::remove(venv_python);
             std::filesystem::create_symlink(sandbox.scratch / "gone", venv_python);
         },
         messages::automation_incomplete},
        {"the entry names a folder",
         [&] {
             std::filesystem::remove(sandbox.package_folder() / "main.py");
             std::filesystem::create_directory(sandbox.package_folder() / "main.py");
         },
         messages::automation_incomplete},
        {"no script", [&] { std::filesystem::remove(sandbox.package_folder() / "main.py"); },
         messages::automation_incomplete},
        {"no Documents folder", [&] { sandbox.folders.documents.reset(); }, messages::documents_folder_missing},
        {"the output folder cannot be made",
         [&] {
             // A file named Larkspire in Documents stands where the output folder would be made.
             std::filesystem::create_directories(*sandbox.folders.documents);
             write_file(*sandbox.folders.documents / "Larkspire", "a file in the way");
         },
         messages::folder_not_writable},
        {"the run folder cannot be made", [&] { write_file(*sandbox.folders.app_data / "runs", "in the way"); },
         messages::folder_not_writable},
        {"the run lock cannot be taken", [&] { std::filesystem::create_directories(run_folder / "run.lock"); },
         messages::folder_not_writable},
        {"the run file cannot be written", [&] { std::filesystem::create_directories(run_folder / "run.json"); },
         messages::folder_not_writable},
        {"the error log cannot be opened", [&] { std::filesystem::create_directories(run_folder / "stderr.log"); },
         messages::folder_not_writable, true},
        {"the interpreter cannot be started",
         [&] {
             std::filesystem::remove(venv_python);
             // Without an execute bit the interpreter cannot be spawned, after the run file was
             // written.
             write_file(venv_python, "not a program");
             ::chmod(venv_python.c_str(), 0644);
         },
         messages::automation_unstartable, true},
        {"a Documents path that is not UTF-8", [&] { sandbox.folders.documents = sandbox.scratch / "Dokumente\xFF"; },
         messages::folder_not_writable},
    };
    for (const auto& c : cases) {
        // Each case starts from fresh folders and a fresh install, because earlier cases reset the
        // folder optionals or put files in the way.
        std::filesystem::remove_all(sandbox.scratch / "data");
        std::filesystem::remove_all(sandbox.scratch / "Documents");
        sandbox.folders = AutomationSandbox::default_folders(sandbox.scratch.path());
        sandbox.install("print('must not run')");
        c.arrange();
        auto outcome = run(sandbox.args());
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), c.message) << c.name;
        // run.json must exist afterwards exactly in the cases marked run_file_stays.
        EXPECT_EQ(std::filesystem::is_regular_file(run_folder / "run.json"), c.run_file_stays) << c.name;
    }
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(running.size(), 0U);
}

TEST_F(RunStart, a_data_folder_that_vanishes_after_the_package_lookup_is_not_writable) {
    sandbox.install("print('must not run')");
    // One answer lets the package lookup find the data folder; the later lookup gets nullopt and
    // reports folder_not_writable, not app_data_unreachable.
    VanishingFolders folders(sandbox.folders, 1);
    auto outcome = execute_run(folders, sandbox.args(), running, sink);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), messages::folder_not_writable);
}

TEST_F(RunStart, an_abandoned_run_kills_its_process_and_leaves_the_run_file) {
    sandbox.install("import time\nprint('started', flush=True)\ntime.sleep(600)");
    int pid = -1;
    {
        // The block ends the StartedRun without calling watch, so its destructor decides what
        // happens to the process.
        Result<StartedRun> started = start_run(sandbox.folders, sandbox.args(), running);
        ASSERT_TRUE(started) << started.error().text;
        pid = started->process_id();
        EXPECT_TRUE(is_alive(pid));
    }
    // Dropping the started run killed its process, yet the run file was left in place.
    EXPECT_FALSE(is_alive(pid));
    EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.run_folder("run-1") / "run.json"));
}

TEST_F(RunCancellation, during_output_terminates_the_automation) {
    int seen = 0;
    sink.on_message = [&](const json&) {
        // The cancel is called from inside the sink callback, on the thread that reads the output,
        // at the fifth message.
        if (++seen == 5) running.cancel("run-1");
    };
    const RunOutcome outcome = run_script(R"PY(
import itertools, sys
for i in itertools.count():
    print(i, flush=True)
)PY");
    EXPECT_EQ(outcome.status, RunStatus::Cancelled);
    EXPECT_EQ(outcome.message, std::nullopt);
    EXPECT_EQ(outcome.error_type, std::nullopt);
    // At least five, since lines already read in the same batch may still be handed on after the
    // cancel.
    EXPECT_GE(seen, 5);
    EXPECT_EQ(running.size(), 0U);
    // A cancelled run also removes its run file and leaves the registry.
    EXPECT_FALSE(std::filesystem::exists(sandbox.run_folder("run-1") / "run.json"));
}

// A success already reported still loses to a later cancel while the process runs.
TEST_F(RunCancellation, after_a_done_event_still_cancels) {
    sink.on_message = [&](const json& message) {
        if (is_log(message, "after done")) running.cancel("run-1");
    };
    const RunOutcome outcome = run_script(R"PY(
import time
print('::kavri::{"event":"done","status":"success"}')
print('after done', flush=True)
time.sleep(600)
)PY");
    EXPECT_EQ(outcome.status, RunStatus::Cancelled);
}

// The grandchild keeps the output pipe open, so the run ends only if the cancel reaches it too.
TEST_F(RunCancellation, kills_the_processes_the_automation_started) {
    sink.on_message = [&](const json& message) {
        if (is_log(message, "started")) running.cancel("run-1");
    };
    // The grandchild holds the output open; the run ends only if it is killed too.
    const RunOutcome outcome = run_script(R"PY(
import subprocess, sys, time
subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(600)'])
print('started', flush=True)
time.sleep(600)
)PY");
    EXPECT_EQ(outcome.status, RunStatus::Cancelled);
}

// After "ready" the partial "half" waits for a line feed; the cancel must end the run without
// handing it on.
TEST_F(RunCancellation, drops_a_half_arrived_line) {
    sink.on_message = [&](const json& message) {
        if (is_log(message, "ready")) running.cancel("run-1");
    };
    const RunOutcome outcome = run_script(R"PY(
import sys, time
sys.stdout.write('ready\nhalf')
sys.stdout.flush()
time.sleep(600)
)PY");
    EXPECT_EQ(outcome.status, RunStatus::Cancelled);
    EXPECT_EQ(sink.log_messages(), (std::vector<std::string>{"ready"}));
}

// The automation reports every process of its tree ("tree PID ...") and then "started"; the
// cancellation comes `delay` after "started". Each run must end cancelled promptly with none of
// those processes left.
TEST_F(RunCancellation, ends_every_process_of_the_tree_promptly) {
    struct Case {
        const char* name;
        const char* script;
        std::chrono::milliseconds delay;
    };
    // A child in its own session is outside the automation's process group, a daemon's parent has
    // exited, and the third case closes its output and goes on. The 500 ms delay there lets the
    // runner see the output end before the cancel comes.
    const std::vector<Case> cases = {
        {"a child in a session of its own holds the output", R"PY(
import os, subprocess, sys, time
child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(600)'], start_new_session=True)
print('tree', os.getpid(), child.pid, flush=True)
print('started', flush=True)
time.sleep(600)
)PY",
         std::chrono::milliseconds(0)},
        {"a daemon whose parent has exited holds the output", R"PY(
import os, subprocess, sys, time
r, w = os.pipe()
helper = ("import os, subprocess, sys\n"
          "d = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(600)'], start_new_session=True)\n"
          "os.write(%d, str(d.pid).encode())\n" % w)
subprocess.run([sys.executable, '-c', helper], pass_fds=[w])
os.close(w)
daemon = int(os.read(r, 64))
print('tree', os.getpid(), daemon, flush=True)
print('started', flush=True)
time.sleep(600)
)PY",
         std::chrono::milliseconds(0)},
        {"the automation closes its output and goes on running", R"PY(
import os, sys, time
print('tree', os.getpid(), flush=True)
print('started', flush=True)
os.close(1)
time.sleep(600)
)PY",
         std::chrono::milliseconds(500)},
    };
    for (const auto& c : cases) {
        RecordingSink tree_sink;
        std::vector<int> tree;
        std::optional<std::chrono::steady_clock::time_point> cancelled_at;
        // The cancel comes from a separate thread, so the callback returns and the runner keeps
        // reading meanwhile.
        std::thread canceller;
        tree_sink.on_message = [&](const json& message) {
            const std::string text = message.value("message", "");
            if (text.starts_with("tree ")) {
                std::istringstream pids(text.substr(5));
                // Collects every pid after "tree " so each can be checked after the run.
                for (int pid = 0; pids >> pid;) tree.push_back(pid);
            }
            if (text == "started") {
                // delay is copied in; cancelled_at is written on this thread and read only after
                // the join below.
                canceller = std::thread([&, delay = c.delay] {
                    std::this_thread::sleep_for(delay);
                    cancelled_at = std::chrono::steady_clock::now();
                    running.cancel("run-1");
                });
            }
        };
        sandbox.install(c.script);
        Result<RunOutcome> outcome = execute_run(sandbox.folders, sandbox.args(), running, tree_sink);
        const auto ended_at = std::chrono::steady_clock::now();
        // Joining before reading cancelled_at orders the write on the canceller thread before the
        // checks.
        if (canceller.joinable()) canceller.join();
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->status, RunStatus::Cancelled) << c.name;
        ASSERT_TRUE(cancelled_at) << c.name;
        // The run must end within 2 s of the cancel even when a process in the tree holds the
        // output open.
        EXPECT_LT(ended_at - *cancelled_at, std::chrono::seconds(2)) << c.name;
        EXPECT_FALSE(tree.empty()) << c.name;
        // Every process the automation reported must be gone or a zombie by the time the run
        // returns.
        for (int pid : tree) EXPECT_FALSE(is_alive(pid)) << c.name << ": process " << pid;
    }
}

TEST_F(RunCancellation, a_second_run_under_the_same_id_cancels_the_first_and_then_itself) {
    sandbox.install("import time\nprint('started', flush=True)\ntime.sleep(600)");
    RecordingSink first_sink;
    std::optional<Result<RunOutcome>> first;
    // The first run blocks in execute_run, so it runs on its own thread.
    std::thread first_run([&] { first = execute_run(sandbox.folders, sandbox.args("shared"), running, first_sink); });
    // Waiting for "started" makes sure the first run is registered under "shared" before the
    // second starts.
    ASSERT_TRUE(first_sink.wait_for([](const json& message) { return is_log(message, "started"); }))
        << "the first run did not log \"started\" within 60 s";

    // The second run under the same id cancels the first and then ends cancelled itself.
    auto second = execute_run(sandbox.folders, sandbox.args("shared"), running, sink);
    first_run.join();
    ASSERT_TRUE(first && *first);
    ASSERT_TRUE(second);
    EXPECT_EQ((*first)->status, RunStatus::Cancelled);
    EXPECT_EQ(second->status, RunStatus::Cancelled);
    EXPECT_EQ(running.size(), 0U);
    // Both runs have left the registry and the shared run file is gone.
    EXPECT_FALSE(std::filesystem::exists(sandbox.run_folder("shared") / "run.json"));
}

TEST_F(RunCancellation, that_comes_once_the_automation_has_exited_leaves_its_outcome) {
    // The automation's last lines and its exit are there before the run looks again; the cancel is
    // sent once the automation has gone, so its exit and the cancel are ready together. The run is
    // repeated so that both ways the run can next look (the output's end or the cancel) are taken.
    sandbox.install(R"PY(
import sys
sys.stdout.write('bye\n::kavri::{"event":"done","status":"success"}\n')
)PY");
    // Four attempts, so that both orders in which the runner can find the output's end and the
    // cancel get a chance to occur.
    for (int attempt = 0; attempt < 4; ++attempt) {
        RecordingSink bye_sink;
        // start_run and watch are split so the pid is known before the output is watched.
        Result<StartedRun> started = start_run(sandbox.folders, sandbox.args(), running);
        ASSERT_TRUE(started) << started.error().text;
        const int pid = started->process_id();
        bool automation_ended = false;
        // On "bye", waits until the process has exited (is_alive is false for a zombie too) and
        // only then cancels.
        bye_sink.on_message = [&](const json& message) {
            if (!is_log(message, "bye")) return;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (is_alive(pid) && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            automation_ended = !is_alive(pid);
            running.cancel("run-1");
        };
        const RunOutcome outcome = started->watch(bye_sink);
        ASSERT_TRUE(automation_ended) << "the automation had not exited 60 s after its last line";
        // The done event and the exit came before the cancel, so the outcome stays Success.
        EXPECT_EQ(outcome.status, RunStatus::Success) << "attempt " << attempt;
    }
}

using RunEnd = RunFixture;

// The automation starts one process that outlives it, reports "tree PID" and ends in success; the
// process must be gone when the run has ended. Each would live 60 s on its own.
TEST_F(RunEnd, ends_what_the_automation_left_running) {
    struct Case {
        const char* name;
        const char* start;
    };
    // A plain child, a child in its own session, and a child that inherits the output pipe; each
    // sleeps 60 s.
    const Case cases[] = {
        {"a child", "subprocess.Popen(sleeper, stdout=subprocess.DEVNULL)"},
        {"a child in a session of its own",
         "subprocess.Popen(sleeper, stdout=subprocess.DEVNULL, start_new_session=True)"},
        {"a child that holds the output", "subprocess.Popen(sleeper)"},
    };
    for (const auto& c : cases) {
        RecordingSink tree_sink;
        // The chosen start line is spliced in after "child = ", so child.pid can be printed.
        sandbox.install(std::string(R"PY(
import subprocess, sys
sleeper = [sys.executable, '-c', 'import time; time.sleep(60)']
child = )PY") + c.start +
                        R"PY(
print('tree', child.pid, flush=True)
print('::kavri::{"event":"done","status":"success"}')
)PY");
        Result<RunOutcome> outcome = execute_run(sandbox.folders, sandbox.args(), running, tree_sink);
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->status, RunStatus::Success) << c.name;
        // A duration under 60 s shows the runner did not wait for the child to end by itself.
        EXPECT_LT(outcome->duration_ms, 60000U) << c.name << ": the run waited for the child to end by itself";
        const std::vector<std::string> logs = tree_sink.log_messages();
        // Exactly one log, since the done event is held back.
        ASSERT_EQ(logs.size(), 1U) << c.name;
        ASSERT_TRUE(logs[0].starts_with("tree ")) << c.name;
        const int child = std::stoi(logs[0].substr(5));
        EXPECT_FALSE(is_alive(child)) << c.name << ": process " << child;
    }
}

// True once `done` holds, within a minute.
bool within_a_minute(const std::function<bool()>& done) {
    // Polls every 10 ms; false once a minute has passed without done holding.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Another instance of the program (run_instance) in the sandbox's folders; with a run id it runs
// the installed automation. Killed and reaped if it is still there at the end.
class Instance {
public:
    Instance(const AutomationSandbox& sandbox, std::optional<std::string> run_id) {
        // argv is the instance program, the data folder, the Documents folder and, when given, the
        // run id.
        std::vector<std::string> arguments{LARKSPIRE_RUN_INSTANCE, sandbox.folders.app_data->string(),
                                           sandbox.folders.documents->string()};
        if (run_id) arguments.push_back(*run_id);
        std::vector<char*> argv;
        // data() on the non-const strings gives char*; arguments must stay alive until posix_spawn
        // has returned.
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // On failure pid_ becomes -1, so started, exit_code and kill all see no process.
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Instance() { kill(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool started() const { return pid_ > 0; }
    // Its exit code once it has ended, within a minute; empty when it did not end or was killed.
    std::optional<int> exit_code() {
        int status = 0;
        // Polls with WNOHANG; once reaped, pid_ is cleared so the destructor never signals a pid
        // that may have been reused.
        if (pid_ <= 0 || !within_a_minute([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
            return std::nullopt;
        }
        pid_ = -1;
        // A process ended by a signal yields nullopt, as does one still running after a minute.
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }
    // Ends it at once, as a crash would: what it started is left to itself.
    void kill() {
        // Nothing to do when the spawn failed or the process was already reaped.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class RunAcrossInstances : public RunFixture {
protected:
    // The automation writes "PID SUPERVISOR-PID" to main.py.started, waits for main.py.go, then
    // writes to main.py.report whether its run file is still there, and ends in success.
    void SetUp() override {
        RunFixture::SetUp();
        // Markers are written to a ".part" file and moved with os.replace, so the test never reads
        // half a marker.
        sandbox.install(R"PY(
import os, sys, time
def write(name, text):
    with open(sys.argv[0] + name + '.part', 'w') as f:
        f.write(text)
    os.replace(sys.argv[0] + name + '.part', sys.argv[0] + name)
run_file = os.environ['KAVRI_RUN_FILE']
write('.started', '%d %d' % (os.getpid(), os.getppid()))
deadline = time.monotonic() + 60
while not os.path.exists(sys.argv[0] + '.go') and time.monotonic() < deadline:
    time.sleep(0.01)
write('.report', 'there' if os.path.exists(run_file) else 'GONE')
print('::kavri::{"event":"done","status":"success"}')
)PY");
    }

    // Markers sit next to main.py, matching the script's sys.argv[0] + name.
    std::filesystem::path marker(std::string_view name) const {
        return sandbox.package_folder() / ("main.py" + std::string(name));
    }
    bool exists(std::string_view name) const { return std::filesystem::exists(marker(name)); }
    // The run file of the "run-a" run that Instance starts.
    std::filesystem::path run_file() const { return sandbox.run_folder("run-a") / "run.json"; }

    // What the automation found once it was told to go on.
    std::string report_after_go() {
        write_file(marker(".go"), "");
        if (!within_a_minute([&] { return exists(".report"); })) return "no report within a minute";
        return read_file(marker(".report"));
    }

    // The start-up of one more instance.
    void start_another_instance() {
        Instance another(sandbox, std::nullopt);
        ASSERT_TRUE(another.started());
        // An instance without a run id only starts up and ends; an exit code of 0 shows its
        // start-up, including any sweep, completed.
        EXPECT_EQ(another.exit_code(), 0) << "the other instance's start-up did not end within a minute";
    }
};

// A run still in progress in the first instance must keep its run file while another instance
// starts up.
TEST_F(RunAcrossInstances, a_second_start_leaves_the_file_of_a_run_that_goes_on) {
    Instance first(sandbox, "run-a");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(within_a_minute([&] { return exists(".started"); })) << "the automation did not start within a minute";
    start_another_instance();
    EXPECT_EQ(report_after_go(), "there");
    EXPECT_EQ(first.exit_code(), 0) << "the first instance's run did not end in success within a minute";
    // Once the first instance's run ends, its own end removes the file.
    EXPECT_FALSE(std::filesystem::exists(run_file())) << "the run's end removes its file";
}

TEST_F(RunAcrossInstances, the_file_of_a_run_whose_program_has_died_stays_until_its_automation_ends) {
    Instance first(sandbox, "run-a");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(within_a_minute([&] { return exists(".started"); })) << "the automation did not start within a minute";
    std::istringstream pids(read_file(marker(".started")));
    int automation = -1;
    int supervisor = -1;
    // The automation wrote its own pid and its parent's pid, which is checked as the supervisor
    // below.
    pids >> automation >> supervisor;
    // SIGKILL ends the program instance at once; the automation and its parent are left running.
    first.kill();
    ASSERT_TRUE(is_alive(automation)) << "the automation ended with its program";

    start_another_instance();
    // While the automation lives, a start-up sweep must keep its run file.
    EXPECT_TRUE(std::filesystem::exists(run_file())) << "swept while its automation lived";
    EXPECT_EQ(report_after_go(), "there");
    // Both the automation and its parent must end after go.
    ASSERT_TRUE(within_a_minute([&] { return !is_alive(automation) && !is_alive(supervisor); }))
        << "the automation did not end within a minute";

    // Once they are gone, the next start-up sweeps run.json but keeps stderr.log.
    start_another_instance();
    EXPECT_FALSE(std::filesystem::exists(run_file())) << "left behind once its automation had ended";
    EXPECT_TRUE(std::filesystem::exists(sandbox.run_folder("run-a") / "stderr.log"));
}

}  // namespace
}  // namespace larkspire::runner
