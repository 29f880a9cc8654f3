#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "testing/file_text.h"
#include "platform/support/scoped_environment.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using testing::read_text;
using testing::ScopedEnvironment;
using testing::ScratchFolder;

SpawnOptions shell(std::string script) {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", std::move(script)};
    options.standard_output = StreamTarget::Pipe;
    return options;
}

SpawnOptions python(std::string code) {
    SpawnOptions options;
    // The system's interpreter, without any version-manager shim in front of it.
    options.program = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    options.arguments = {"-c", std::move(code)};
    options.standard_output = StreamTarget::Pipe;
    return options;
}

// Runs the child to its end; its standard output and exit code.
std::pair<std::string, std::optional<int>> run(const SpawnOptions& options) {
    auto child = ChildProcess::spawn(options);
    if (!child) return {"<not started>", std::nullopt};
    auto captured = child->read_pipes_to_end();
    auto exit_code = child->wait();
    return {captured ? captured->standard_output : "<read failed>", exit_code};
}

// True once the process is gone or only a zombie waiting for a parent that is not us.
bool is_dead(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto state = line.substr(line.rfind(')') + 2, 1);
    return state == "Z" || state == "X";
}

TEST(ChildProcess, gives_the_exit_code_and_the_arguments_as_separate_words) {
    auto options = shell("printf '%s|' \"$@\"; exit 7");
    options.arguments.insert(options.arguments.end(), {"sh", "a b", "", "ä"});
    auto [output, exit_code] = run(options);
    EXPECT_EQ(output, "a b||ä|");
    EXPECT_EQ(exit_code, 7);
}

TEST(ChildProcess, edits_the_inherited_environment_with_exact_names) {
    ScopedEnvironment kept("LARKSPIRE_TEST_KEPT", "kept");
    ScopedEnvironment removed("LARKSPIRE_TEST_REMOVED", "gone");
    ScopedEnvironment other_case("larkspire_test_removed", "stays");
    ScopedEnvironment replaced("LARKSPIRE_TEST_REPLACED", "old");
    auto options = python(
        "import os\n"
        "for name in ['LARKSPIRE_TEST_KEPT', 'LARKSPIRE_TEST_REMOVED', 'larkspire_test_removed',\n"
        "             'LARKSPIRE_TEST_REPLACED', 'LARKSPIRE_TEST_NEW']:\n"
        "    print(name, os.environ.get(name, '<unset>'))\n"
        "print(sum(1 for k in os.environ if k == 'LARKSPIRE_TEST_REPLACED'))\n");
    options.remove_environment = {"LARKSPIRE_TEST_REMOVED", "LARKSPIRE_TEST_REPLACED"};
    options.set_environment = {
        {"LARKSPIRE_TEST_REPLACED", "first"}, {"LARKSPIRE_TEST_NEW", "a=b c"}, {"LARKSPIRE_TEST_REPLACED", "new"}};
    auto [output, exit_code] = run(options);
    EXPECT_EQ(output,
              "LARKSPIRE_TEST_KEPT kept\n"
              "LARKSPIRE_TEST_REMOVED <unset>\n"
              "larkspire_test_removed stays\n"
              "LARKSPIRE_TEST_REPLACED new\n"
              "LARKSPIRE_TEST_NEW a=b c\n"
              "1\n");
    EXPECT_EQ(exit_code, 0);
}

TEST(ChildProcess, refuses_environment_names_the_system_cannot_carry) {
    for (const auto& name : {std::string(), std::string("A=B"), std::string("A\0B", 3)}) {
        auto options = shell("true");
        options.set_environment = {{name, "x"}};
        EXPECT_FALSE(ChildProcess::spawn(options)) << name;
    }
}

TEST(ChildProcess, runs_in_the_working_folder_with_empty_standard_input) {
    ScratchFolder folder;
    auto options = python("import os, sys; print(os.getcwd()); print(len(sys.stdin.buffer.read()))");
    options.working_folder = folder.path();
    auto [output, exit_code] = run(options);
    EXPECT_EQ(output, std::filesystem::canonical(folder.path()).string() + "\n0\n");
}

TEST(ChildProcess, writes_standard_error_into_the_given_file) {
    ScratchFolder folder;
    ASSERT_TRUE(write_whole_file(folder / "stderr.log", std::string_view("old content that must go away")));
    auto log = OutputFile::create_or_truncate(folder / "stderr.log");
    ASSERT_TRUE(log);
    auto options = shell("echo out; echo err >&2");
    options.standard_error = StreamTarget::File;
    options.standard_error_file = &*log;
    auto [output, exit_code] = run(options);
    EXPECT_EQ(output, "out\n");
    EXPECT_EQ(read_text(folder / "stderr.log"), "err\n");
}

TEST(ChildProcess, refuses_a_file_target_without_a_file) {
    auto options = shell("true");
    options.standard_error = StreamTarget::File;
    EXPECT_FALSE(ChildProcess::spawn(options));
}

TEST(ChildProcess, leaves_a_stream_not_asked_for_closed_and_silent) {
    auto options = shell("echo to-null; echo err-to-null >&2");
    options.standard_output = StreamTarget::Null;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->standard_output().is_open());
    EXPECT_FALSE(child->standard_error().is_open());
    auto captured = child->read_pipes_to_end();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->standard_output, "");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, reads_large_output_on_both_pipes_without_stalling) {
    // All of standard error first: a reader that drained standard output first would wait forever.
    auto options = python(
        "import sys\n"
        "sys.stderr.buffer.write(b'e' * 4_000_000); sys.stderr.flush()\n"
        "sys.stdout.buffer.write(b'o' * 3_000_000)\n");
    options.standard_error = StreamTarget::Pipe;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    auto captured = child->read_pipes_to_end();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->standard_error, std::string(4'000'000, 'e'));
    EXPECT_EQ(captured->standard_output, std::string(3'000'000, 'o'));
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, passes_none_of_our_descriptors_to_the_child) {
    ScratchFolder folder;
    auto log = OutputFile::create_or_truncate(folder / "log");
    ASSERT_TRUE(log);
    // A descriptor some library opened without close-on-exec.
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);
    auto options = shell("ls /proc/self/fd");
    options.standard_error = StreamTarget::File;
    options.standard_error_file = &*log;
    auto [output, exit_code] = run(options);
    ::close(leaky[0]);
    ::close(leaky[1]);
    // 0-2 and the descriptor `ls` opens for listing the folder.
    std::istringstream lines(output);
    std::vector<std::string> descriptors;
    for (std::string line; std::getline(lines, line);) descriptors.push_back(line);
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(ChildProcess, restores_default_signal_handling_in_the_child) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked;
    sigset_t previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
    auto [output, exit_code] = run(shell("exec grep -E '^Sig(Ign|Blk)' /proc/self/status"));
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    // Masks in hexadecimal, bit n-1 for signal n; the C library keeps its own two signals past 31.
    std::istringstream lines(output);
    std::string name;
    std::string mask;
    while (lines >> name >> mask) {
        EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7fffffffu, 0u) << name << " " << mask;
    }
}

TEST(ChildProcess, fails_to_start_what_cannot_be_executed) {
    ScratchFolder folder;
    ASSERT_TRUE(write_whole_file(folder / "not-executable", std::string_view("#!/bin/sh\necho hi\n")));
    struct Case {
        const char* label;
        std::filesystem::path program;
        std::filesystem::path working_folder;
    };
    const std::vector<Case> cases = {
        {"missing full path", folder / "missing", {}},
        {"bare name not on PATH", "larkspire-no-such-program", {}},
        {"not executable", folder / "not-executable", {}},
        {"a folder", folder.path(), {}},
        {"missing working folder", "/bin/sh", folder / "missing"},
        {"empty program", "", {}},
    };
    for (const auto& c : cases) {
        SpawnOptions options;
        options.program = c.program;
        options.arguments = {"-c", "exit 0"};
        options.working_folder = c.working_folder;
        EXPECT_FALSE(ChildProcess::spawn(options)) << c.label;
    }
}

TEST(ChildProcess, finds_a_bare_program_name_on_the_path) {
    SpawnOptions options;
    options.program = "sh";
    options.arguments = {"-c", "echo found"};
    options.standard_output = StreamTarget::Pipe;
    EXPECT_EQ(run(options), (std::pair<std::string, std::optional<int>>{"found\n", 0}));
}

TEST(ChildProcess, terminate_kills_the_whole_group_so_the_output_ends) {
    // The grandchild keeps standard output open; only killing the group ends the output.
    auto child = ChildProcess::spawn(shell("sleep 1000 & echo started; wait"));
    ASSERT_TRUE(child);
    std::array<std::byte, 64> buffer;
    ASSERT_TRUE(child->standard_output().read(buffer));
    child->terminate();
    auto captured = child->read_pipes_to_end();
    ASSERT_TRUE(captured);
    EXPECT_EQ(child->wait(), std::nullopt);  // died of a signal
    EXPECT_TRUE(child->has_exited());
    child->terminate();  // no effect once reaped
    EXPECT_EQ(child->wait(), std::nullopt);
}

TEST(ChildProcess, dropping_a_running_child_kills_its_grandchildren) {
    int grandchild = -1;
    int child_pid = -1;
    {
        auto child = ChildProcess::spawn(shell("sleep 1000 & echo $!; wait"));
        ASSERT_TRUE(child);
        child_pid = child->process_id();
        std::string line;
        std::array<std::byte, 64> buffer;
        while (line.find('\n') == std::string::npos) {
            auto count = child->standard_output().read(buffer);
            ASSERT_TRUE(count && *count > 0);
            line.append(reinterpret_cast<const char*>(buffer.data()), *count);
        }
        grandchild = std::stoi(line);
        ASSERT_FALSE(is_dead(grandchild));
    }
    // The child itself was reaped by the destructor; the grandchild dies as soon as SIGKILL lands.
    EXPECT_TRUE(is_dead(child_pid));
    while (!is_dead(grandchild)) std::this_thread::yield();
}

TEST(ChildProcess, moving_a_child_keeps_it_running_under_its_new_owner) {
    auto first = ChildProcess::spawn(shell("read never </dev/zero; echo done"));
    auto child = ChildProcess::spawn(shell("echo moved"));
    ASSERT_TRUE(first && child);
    ChildProcess owner = std::move(*child);
    *first = std::move(owner);  // the old child of `first` is killed and reaped here
    auto captured = first->read_pipes_to_end();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->standard_output, "moved\n");
    EXPECT_EQ(first->wait(), 0);
}

TEST(WakeEvent, stays_signalled_once_signalled) {
    auto event = WakeEvent::create();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->is_signalled());
    event->signal();
    event->signal();
    EXPECT_TRUE(event->is_signalled());
    EXPECT_TRUE(event->is_signalled());
}

TEST(WakeEvent, wakes_a_waiter_from_another_thread) {
    auto child = ChildProcess::spawn(shell("exec sleep 1000"));
    auto event = WakeEvent::create();
    ASSERT_TRUE(child && event);
    std::thread signaller([&] { event->signal(); });
    auto ready = wait_for_output_or_event(child->standard_output(), &*event);
    signaller.join();
    EXPECT_TRUE(ready.event);
    EXPECT_FALSE(ready.output);
}

TEST(WaitForOutputOrEvent, reports_each_source_that_is_ready) {
    auto child = ChildProcess::spawn(shell("echo line; exec sleep 1000"));
    auto event = WakeEvent::create();
    ASSERT_TRUE(child && event);
    auto& output = child->standard_output();

    auto ready = wait_for_output_or_event(output, nullptr);
    EXPECT_TRUE(ready.output);
    EXPECT_FALSE(ready.event);

    event->signal();
    ready = wait_for_output_or_event(output, &*event);
    EXPECT_TRUE(ready.output);
    EXPECT_TRUE(ready.event);

    std::array<std::byte, 64> buffer;
    EXPECT_EQ(output.read(buffer), 5u);
    ready = wait_for_output_or_event(output, &*event);
    EXPECT_FALSE(ready.output);
    EXPECT_TRUE(ready.event);

    // The end of the output counts as ready, also when the event is left out of the wait.
    child->terminate();
    ready = wait_for_output_or_event(output, nullptr);
    EXPECT_TRUE(ready.output);
    EXPECT_EQ(output.read(buffer), 0u);
}

TEST(WaitForOutputOrEvent, reports_a_closed_reader_as_ready_so_its_read_fails) {
    PipeReader closed;
    auto ready = wait_for_output_or_event(closed, nullptr);
    EXPECT_TRUE(ready.output);
    std::array<std::byte, 8> buffer;
    EXPECT_FALSE(closed.read(buffer));
}

}  // namespace
}  // namespace larkspire::platform
