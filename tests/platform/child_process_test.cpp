// Child processes as every platform runs them, with the test child program as the child.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/support/scoped_environment.h"
#include "platform/support/test_child.h"
#include "testing/bounded_wait.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using testing::first_line;
using testing::process_is_gone;
using testing::read_text;
using testing::ScopedEnvironment;
using testing::ScratchFolder;
using testing::test_child;

#if defined(_WIN32)
// TerminateProcess and TerminateJobObject with the code a cancelled run has.
constexpr std::optional<int> terminated_exit_code = 1;
// Separates folders in PATH; finds_a_bare_program_name_on_the_path uses it to put the test child's
// folder first.
constexpr char path_list_separator = ';';
#else
// Killed by a signal: no exit code.
constexpr std::optional<int> terminated_exit_code = std::nullopt;
constexpr char path_list_separator = ':';
#endif

// Runs the child to its end; its standard output and exit code.
std::pair<std::string, std::optional<int>> run(const SpawnOptions& options) {
    auto child = ChildProcess::spawn(options);
    // A placeholder text is returned instead, so a failed start shows up plainly in the output
    // comparison.
    if (!child) return {"<not started>", std::nullopt};
    // Both pipes are drained before waiting, so a child that writes more than a pipe holds is not
    // left blocked while the parent waits for it to end.
    auto captured = child->read_pipes_to_end();
    auto exit_code = child->wait();
    // Only standard output is returned; whatever standard error captured is dropped.
    return {captured ? captured->standard_output : "<read failed>", exit_code};
}

// The child's environment entries whose names begin with "LARKSPIRE_TEST_" in any letter case.
std::vector<std::string> test_variables(const std::string& environment) {
    std::vector<std::string> found;
    std::istringstream lines(environment);
    for (std::string line; std::getline(lines, line);) {
        std::string upper = line;
        // An upper-cased copy is tested, so a name stored in another letter case still matches,
        // while the original line is what gets kept.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.starts_with("LARKSPIRE_TEST_")) found.push_back(line);
    }
    // Sorting makes the result independent of the order of the environment block.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ChildProcess, gives_the_exit_code_and_the_arguments_as_separate_words) {
    // Blanks, quotes and backslashes survive the command line that Windows builds from them.
    auto options =
        test_child({"args", "a b", "", "\xC3\xA4", "say \"hi\"", "back\\slash\\", "\\\"", "tab\there", "exit", "7"});
    auto [output, exit_code] = run(options);
    // The args command consumes every later word, so "exit" and "7" are printed as arguments and
    // the exit code stays 0. The empty argument appears as "||".
    EXPECT_EQ(output, "a b||\xC3\xA4|say \"hi\"|back\\slash\\|\\\"|tab\there|exit|7|");
    EXPECT_EQ(exit_code, 0);
    // With exit run as a command, code 7 comes back alongside "x\n".
    EXPECT_EQ(run(test_child({"line", "x", "exit", "7"})), (std::pair<std::string, std::optional<int>>{"x\n", 7}));
}

TEST(ChildProcess, edits_the_inherited_environment) {
    ScopedEnvironment kept("LARKSPIRE_TEST_KEPT", "kept");
    ScopedEnvironment removed("LARKSPIRE_TEST_REMOVED", "gone");
    ScopedEnvironment replaced("LARKSPIRE_TEST_REPLACED", "old");
    auto options = test_child({"environment"});
    // REPLACED is both removed and set again. Of its two set values, the later one, "new", is the
    // one the child sees.
    options.remove_environment = {"LARKSPIRE_TEST_REMOVED", "LARKSPIRE_TEST_REPLACED"};
    options.set_environment = {
        {"LARKSPIRE_TEST_REPLACED", "first"}, {"LARKSPIRE_TEST_NEW", "a=b c"}, {"LARKSPIRE_TEST_REPLACED", "new"}};
    auto [output, exit_code] = run(options);
    // KEPT is inherited untouched, REMOVED is gone, and a value holding '=' and a blank arrives
    // intact.
    EXPECT_EQ(test_variables(output), (std::vector<std::string>{"LARKSPIRE_TEST_KEPT=kept", "LARKSPIRE_TEST_NEW=a=b c",
                                                                "LARKSPIRE_TEST_REPLACED=new"}));
    EXPECT_EQ(exit_code, 0);
}

TEST(ChildProcess, refuses_environment_names_the_system_cannot_carry) {
    // An empty name, a name containing '=' and a name with a zero byte each make the spawn fail.
    for (const auto& name : {std::string(), std::string("A=B"), std::string("A\0B", 3)}) {
        auto options = test_child({"exit", "0"});
        options.set_environment = {{name, "x"}};
        EXPECT_FALSE(ChildProcess::spawn(options)) << name;
    }
    auto options = test_child({"exit", "0"});
    // A zero byte inside a value is refused as well.
    options.set_environment = {{"LARKSPIRE_TEST_VALUE", std::string("a\0b", 3)}};
    EXPECT_FALSE(ChildProcess::spawn(options));
}

TEST(ChildProcess, runs_in_the_working_folder_with_empty_standard_input) {
    ScratchFolder folder;
    ASSERT_TRUE(create_folders(folder / "w\xC3\xA4rk folder"));
    auto options = test_child({"cwd", "stdin"});
    options.working_folder = folder / "w\xC3\xA4rk folder";
    auto [output, exit_code] = run(options);
    std::istringstream lines(output);
    std::string working_folder;
    std::string input_size;
    std::getline(lines, working_folder);
    std::getline(lines, input_size);
    // The folders are compared by file identity, so a different spelling of the same folder from
    // the child still passes.
    EXPECT_TRUE(std::filesystem::equivalent(path_from_text(working_folder), options.working_folder)) << working_folder;
    // Nothing is written to the child's standard input, so it reads zero bytes.
    EXPECT_EQ(input_size, "0");
}

TEST(ChildProcess, writes_standard_error_into_the_given_file) {
    ScratchFolder folder;
    // The old content shows that the log is truncated, not appended to.
    ASSERT_TRUE(write_whole_file(folder / "stderr.log", std::string_view("old content that must go away")));
    auto log = OutputFile::create_or_truncate(folder / "stderr.log");
    ASSERT_TRUE(log);
    auto options = test_child({"line", "out", "err", "err"});
    options.standard_error = StreamTarget::File;
    // The option holds only a pointer, so log must stay alive for as long as the options are used.
    options.standard_error_file = &*log;
    auto [output, exit_code] = run(options);
    EXPECT_EQ(output, "out\n");
    EXPECT_EQ(read_text(folder / "stderr.log"), "err\n");
}

TEST(ChildProcess, refuses_a_file_target_without_a_file) {
    auto options = test_child({"exit", "0"});
    options.standard_error = StreamTarget::File;
    // standard_error_file is left unset, so the spawn is refused.
    EXPECT_FALSE(ChildProcess::spawn(options));
}

TEST(ChildProcess, leaves_a_stream_not_asked_for_closed_and_silent) {
    auto options = test_child({"line", "to-null", "err", "err-to-null"});
    // standard_error keeps its default; the checks below show that it, too, yields no open reader.
    options.standard_output = StreamTarget::Null;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->standard_output().is_open());
    EXPECT_FALSE(child->standard_error().is_open());
    auto captured = child->read_pipes_to_end();
    ASSERT_TRUE(captured);
    // Output sent to Null never reaches the parent.
    EXPECT_EQ(captured->standard_output, "");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, reads_large_output_on_both_pipes_without_stalling) {
    // All of standard error first: a reader that drained standard output first would wait forever.
    auto options = test_child({"flood-err", "4000000", "flood-out", "3000000"});
    options.standard_error = StreamTarget::Pipe;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    auto captured = child->read_pipes_to_end();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->standard_error, std::string(4'000'000, 'e'));
    EXPECT_EQ(captured->standard_output, std::string(3'000'000, 'o'));
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, fails_to_start_what_cannot_be_executed) {
    ScratchFolder folder;
    ASSERT_TRUE(write_whole_file(folder / "not-a-program.exe", std::string_view("#!/bin/sh\necho hi\n")));
    struct Case {
        const char* label;
        std::filesystem::path program;
        std::filesystem::path working_folder;
    };
    const std::vector<Case> cases = {
        {"missing full path", folder / "missing", {}},
        {"bare name not on PATH", "larkspire-no-such-program", {}},
        {"not a program", folder / "not-a-program.exe", {}},
        {"a folder", folder.path(), {}},
        {"missing working folder", testing::test_child_program(), folder / "missing"},
        {"empty program", "", {}},
    };
    for (const auto& c : cases) {
        SpawnOptions options;
        options.program = c.program;
        options.arguments = {"exit", "0"};
        options.working_folder = c.working_folder;
        EXPECT_FALSE(ChildProcess::spawn(options)) << c.label;
    }
}

TEST(ChildProcess, finds_a_bare_program_name_on_the_path) {
    // getenv returns null when PATH is unset, and that cannot build a std::string.
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ScopedEnvironment path("PATH",
                           testing::test_child_program().parent_path().string() + path_list_separator + old_path);
    auto options = test_child({"line", "found"});
    // A bare name is found only through the PATH set above.
    options.program = "test_child";
    EXPECT_EQ(run(options), (std::pair<std::string, std::optional<int>>{"found\n", 0}));
}

TEST(ChildProcess, terminate_ends_the_whole_tree_so_the_output_ends) {
    // The grandchild keeps standard output open; only ending the whole tree ends the output.
    auto child = ChildProcess::spawn(test_child({"spawn-sleeper", "sleep"}));
    ASSERT_TRUE(child);
    // The child's first output line is the grandchild's process id; the grandchild shares the
    // child's standard output.
    const int grandchild = std::stoi(first_line(*child));
    child->terminate();
    // The pipe reaches its end only once the grandchild is gone too, since it holds standard
    // output open.
    auto captured = child->read_pipes_to_end();
    ASSERT_TRUE(captured);
    EXPECT_EQ(child->wait(), terminated_exit_code);
    EXPECT_TRUE(child->has_exited());
    // Polls the grandchild's id for up to 30 seconds, because the kill may take effect after
    // terminate returns.
    EXPECT_TRUE(larkspire::testing::wait_until(std::chrono::seconds(30), [&] { return process_is_gone(grandchild); }))
        << "the grandchild was still running 30 s after the terminate";
    child->terminate();  // no effect once reaped
    // The first wait reaped the child, so a later wait yields no exit code.
    EXPECT_EQ(child->wait(), std::nullopt);
}

TEST(ChildProcess, dropping_a_running_child_ends_its_grandchildren) {
    int grandchild = -1;
    int child_pid = -1;
    {
        auto child = ChildProcess::spawn(test_child({"spawn-sleeper", "sleep"}));
        ASSERT_TRUE(child);
        child_pid = child->process_id();
        grandchild = std::stoi(first_line(*child));
        // The grandchild must still be running before the child is dropped, or the checks below
        // would prove nothing.
        ASSERT_FALSE(process_is_gone(grandchild));
    }
    // The child itself was waited for by the destructor; the grandchild ends as soon as the kill lands.
    EXPECT_TRUE(process_is_gone(child_pid));
    EXPECT_TRUE(larkspire::testing::wait_until(std::chrono::seconds(30), [&] { return process_is_gone(grandchild); }))
        << "the grandchild was still running 30 s after its parent was dropped";
}

TEST(ChildProcess, moving_a_child_keeps_it_running_under_its_new_owner) {
    auto first = ChildProcess::spawn(test_child({"sleep"}));
    auto child = ChildProcess::spawn(test_child({"line", "moved"}));
    ASSERT_TRUE(first && child);
    // The moved-from child's process now belongs to owner, which is then move-assigned over first.
    ChildProcess owner = std::move(*child);
    *first = std::move(owner);  // the old child of `first` is killed and waited for here
    auto captured = first->read_pipes_to_end();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->standard_output, "moved\n");
    // The exit code is the moved child's, not that of the sleeper first used to own.
    EXPECT_EQ(first->wait(), 0);
}

TEST(ChildProcess, a_fatal_stop_is_seen_by_the_parent) {
    auto child = ChildProcess::spawn(test_child({"fail-fast"}));
    ASSERT_TRUE(child);
    // Drained first, so the child's end is seen before the wait.
    ASSERT_TRUE(child->read_pipes_to_end());
#if defined(_WIN32)
    // STATUS_STACK_BUFFER_OVERRUN, the code of the fail-fast service.
    EXPECT_EQ(child->wait(), static_cast<int>(0xC0000409u));
#else
    EXPECT_EQ(child->wait(), std::nullopt);  // SIGABRT
#endif
}

TEST(WakeEvent, stays_signalled_once_signalled) {
    auto event = WakeEvent::create();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->is_signalled());
    event->signal();
    // A second signal does no harm.
    event->signal();
    EXPECT_TRUE(event->is_signalled());
    // Checking does not clear the signal.
    EXPECT_TRUE(event->is_signalled());
}

TEST(WakeEvent, wakes_a_waiter_from_another_thread) {
    // The child sleeps without writing anything, so only the event can wake the wait.
    auto child = ChildProcess::spawn(test_child({"sleep"}));
    auto event = WakeEvent::create();
    ASSERT_TRUE(child && event);
    std::thread signaller([&] { event->signal(); });
    auto ready = wait_for_output_or_event(child->standard_output(), &*event);
    signaller.join();
    EXPECT_TRUE(ready.event);
    EXPECT_FALSE(ready.output);
}

TEST(WaitForOutputOrEvent, reports_each_source_that_is_ready) {
    auto child = ChildProcess::spawn(test_child({"line", "line", "sleep"}));
    auto event = WakeEvent::create();
    ASSERT_TRUE(child && event);
    auto& output = child->standard_output();

    // With no event given, the wait returns once the child's line is readable.
    auto ready = wait_for_output_or_event(output, nullptr);
    EXPECT_TRUE(ready.output);
    EXPECT_FALSE(ready.event);

    event->signal();
    // When both sources are ready, both are reported.
    ready = wait_for_output_or_event(output, &*event);
    EXPECT_TRUE(ready.output);
    EXPECT_TRUE(ready.event);

    std::array<std::byte, 64> buffer;
    // The five bytes of "line\n", the child's only output before it sleeps.
    EXPECT_EQ(output.read(buffer), 5u);
    ready = wait_for_output_or_event(output, &*event);
    // The drained pipe is no longer ready, while the event stays signalled across waits.
    EXPECT_FALSE(ready.output);
    EXPECT_TRUE(ready.event);

    // The end of the output counts as ready, also when the event is left out of the wait.
    child->terminate();
    // Terminating the child closes the pipe's far end, and that end counts as ready.
    ready = wait_for_output_or_event(output, nullptr);
    EXPECT_TRUE(ready.output);
    // A zero-byte read marks the end of the output.
    EXPECT_EQ(output.read(buffer), 0u);
}

TEST(WaitForOutputOrEvent, reports_a_closed_reader_as_ready_so_its_read_fails) {
    // A default-constructed reader has no pipe behind it.
    PipeReader closed;
    auto ready = wait_for_output_or_event(closed, nullptr);
    EXPECT_TRUE(ready.output);
    std::array<std::byte, 8> buffer;
    EXPECT_FALSE(closed.read(buffer));
}

}  // namespace
}  // namespace larkspire::platform
