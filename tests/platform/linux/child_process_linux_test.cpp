// What only the Linux child processes promise: exact environment names, no inherited descriptors,
// default signal handling, room in the output pipe, a supervisor of its own that only comes from beside the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/support/scoped_environment.h"
#include "platform/support/test_child.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::ScratchFolder;

// If running_program_path gives nothing, the result is just the bare name, and the later
// comparisons against it fail.
fs::path beside_this_test(const std::string& name) { return running_program_path().value_or("").parent_path() / name; }

// The error_code overload turns a missing or unreadable link into an empty string instead of an
// exception.
std::string link_target(const fs::path& link) {
    std::error_code error;
    return fs::read_symlink(link, error).string();
}

void write_script(const fs::path& path, const std::string& text) {
    ASSERT_TRUE(write_whole_file(path, std::string_view(text)));
    // owner_all replaces all the permission bits, giving the owner alone read, write and execute,
    // which makes the script runnable.
    fs::permissions(path, fs::perms::owner_all);
}

SpawnOptions shell(std::string script) {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", std::move(script)};
    // Standard output is piped so that output_of can capture it.
    options.standard_output = StreamTarget::Pipe;
    return options;
}

// The output is read to the end before waiting, so a child blocked on a full pipe is never waited
// on. The placeholder strings make a failed start or read show up in the mismatch message.
std::string output_of(const SpawnOptions& options) {
    auto child = ChildProcess::spawn(options);
    if (!child) return "<not started>";
    auto captured = child->read_pipes_to_end();
    (void)child->wait();
    return captured ? captured->standard_output : "<read failed>";
}

TEST(ChildProcessOnLinux, compares_environment_names_exactly) {
    ScopedEnvironment removed("LARKSPIRE_TEST_REMOVED", "gone");
    ScopedEnvironment other_case("larkspire_test_removed", "stays");
    auto options = testing::test_child({"environment"});
    options.remove_environment = {"LARKSPIRE_TEST_REMOVED"};
    const std::string output = output_of(options);
    EXPECT_EQ(output.find("LARKSPIRE_TEST_REMOVED="), std::string::npos);
    // The surrounding newlines make only a whole line match; the name that differs only in case
    // survives the removal.
    EXPECT_NE(output.find("\nlarkspire_test_removed=stays\n"), std::string::npos);
}

TEST(ChildProcessOnLinux, an_output_pipe_lets_the_writer_run_a_mebibyte_ahead) {
    // 960 KiB written before anybody reads: the child must be able to end first.
    auto child = ChildProcess::spawn(shell("head -c 983040 /dev/zero"));
    ASSERT_TRUE(child);
    // 983040 bytes is 960 × 1024, below the 1 << 20 = 1048576 bytes of pipe room asserted here.
    EXPECT_EQ(child->standard_output().capacity(), std::size_t{1} << 20);
    auto give_up = WakeEvent::create();
    ASSERT_TRUE(give_up);
    // The timer signals give_up after at most 100 × 100 ms = 10 s, or sooner once the jthread is
    // asked to stop at scope end; the wait returns on exit or on the signal, whichever comes
    // first.
    std::jthread timer([&](std::stop_token stop) {
        for (int tenth = 0; tenth < 100 && !stop.stop_requested(); ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        give_up->signal();
    });
    EXPECT_TRUE(wait_for_exit_or_event(*child, &*give_up).exited) << "the writer was held up by a full pipe";
    // The output is read only after the exit, which shows the whole output fitted in the pipe.
    auto captured = child->read_pipes_to_end();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->standard_output.size(), 983040U);
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcessOnLinux, refuses_a_file_without_permission_to_execute) {
    ScratchFolder folder;
    // The script is written without any execute bit, unlike the ones from write_script.
    ASSERT_TRUE(write_whole_file(folder / "not-executable", std::string_view("#!/bin/sh\necho hi\n")));
    SpawnOptions options;
    options.program = folder / "not-executable";
    EXPECT_FALSE(ChildProcess::spawn(options));
}

TEST(ChildProcessOnLinux, passes_none_of_our_descriptors_to_the_child) {
    ScratchFolder folder;
    auto log = OutputFile::create_or_truncate(folder / "log");
    ASSERT_TRUE(log);
    // A descriptor some library opened without close-on-exec.
    int leaky[2];
    // Neither end of this pipe has close-on-exec, so only the spawn itself can keep them out of
    // the child.
    ASSERT_EQ(::pipe(leaky), 0);
    auto options = shell("ls /proc/self/fd");
    options.standard_error = StreamTarget::File;
    // The log file is one more of our descriptors, which may appear in the child only as
    // descriptor 2.
    options.standard_error_file = &*log;
    const std::string output = output_of(options);
    ::close(leaky[0]);
    ::close(leaky[1]);
    // 0-2 and the descriptor `ls` opens for listing the folder.
    std::istringstream lines(output);
    std::vector<std::string> descriptors;
    for (std::string line; std::getline(lines, line);) descriptors.push_back(line);
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(ChildProcessOnLinux, restores_default_signal_handling_in_the_child) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // The parent ignores SIGPIPE and blocks SIGTERM; the child then reports its SigIgn and SigBlk
    // masks from /proc/self/status.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked;
    sigset_t previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
    const std::string output = output_of(shell("exec grep -E '^Sig(Ign|Blk)' /proc/self/status"));
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    // Masks in hexadecimal, bit n-1 for signal n; the C library keeps its own two signals past 31.
    std::istringstream lines(output);
    std::string name;
    std::string mask;
    int masks = 0;
    while (lines >> name >> mask) {
        ++masks;
        EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7fffffffu, 0u) << name << " " << mask;
    }
    // Exactly two matching lines means neither mask was missing from the output.
    EXPECT_EQ(masks, 2);
}

TEST(Supervisor, is_a_program_of_its_own_that_shares_no_memory_with_ours) {
    auto child = ChildProcess::spawn(testing::test_child({"line", "up", "sleep"}));
    ASSERT_TRUE(child);
    ASSERT_EQ(testing::first_line(*child), "up");
    // The child's process id leads to the supervisor's /proc entry, not to a copy of this test
    // program.
    const std::string process = "/proc/" + std::to_string(child->process_id());
    EXPECT_EQ(link_target(process + "/exe"), beside_this_test("larkspire-supervisor").string());
    std::ifstream name(process + "/comm");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(name), std::istreambuf_iterator<char>()),
              "larkspire-super\n");  // as the system lists it: 15 characters at most
    std::ifstream maps(process + "/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    EXPECT_FALSE(mapped.empty());
    // Our own binary's path must not appear among the supervisor's mappings.
    EXPECT_EQ(mapped.find(running_program_path().value_or("").string()), std::string::npos);
    child->terminate();
    // A child ended by terminate has no exit code.
    EXPECT_EQ(child->wait(), std::nullopt);
}

// supervised_starter copied into `folder` and started from there; it prints "waiting" once loaded.
std::optional<ChildProcess> start_copy_of_the_starter(const fs::path& folder, std::vector<std::string> arguments) {
    // Only the starter is copied; the supervisor is absent from the folder unless the caller puts
    // one there.
    fs::copy_file(beside_this_test("supervised_starter"), folder / "supervised_starter");
    SpawnOptions options;
    options.program = folder / "supervised_starter";
    options.arguments = std::move(arguments);
    options.standard_output = StreamTarget::Pipe;
    auto child = ChildProcess::spawn(options);
    // Any first line other than "waiting" gives nullopt, and the child object is dropped.
    if (child && testing::first_line(*child) != "waiting") return std::nullopt;
    return child;
}

// This works like output_of, but for a child that is already running.
std::string rest_of_output(ChildProcess& child) {
    auto captured = child.read_pipes_to_end();
    (void)child.wait();
    return captured ? captured->standard_output : "<read failed>";
}

TEST(Supervisor, comes_only_from_beside_the_starting_program) {
    ScratchFolder folder;
    fs::create_directory(folder / "alone");
    fs::create_directory(folder / "elsewhere");
    // A supervisor taken from the search path would leave this file behind.
    const fs::path impostor_ran = folder / "impostor-ran";
    // The first PATH entry holds a fake supervisor that leaves a marker file if it is ever run.
    write_script(folder / "elsewhere" / "larkspire-supervisor", "#!/bin/sh\ntouch '" + impostor_ran.string() + "'\n");
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ScopedEnvironment path("PATH", (folder / "elsewhere").string() + ":" + old_path);
    ASSERT_TRUE(write_whole_file(folder / "go", std::string_view("")));

    // No supervisor lies beside the copied starter, so it must report "not started" without
    // searching PATH.
    auto starter = start_copy_of_the_starter(folder / "alone", {(folder / "go").string(), "/bin/true"});
    ASSERT_TRUE(starter);
    EXPECT_EQ(rest_of_output(*starter), "not started\n");
    EXPECT_FALSE(fs::exists(impostor_ran));
}

TEST(Supervisor, of_the_programs_own_version_runs_after_its_folder_was_replaced) {
    ScratchFolder folder;
    const fs::path installation = folder / "installation";
    fs::create_directory(installation);
    fs::copy_file(beside_this_test("larkspire-supervisor"), installation / "larkspire-supervisor");
    // The arguments pass the exit code 7 through, while the replacement script would exit 3.
    auto starter = start_copy_of_the_starter(installation, {(folder / "go").string(), "/bin/sh", "-c", "exit 7"});
    ASSERT_TRUE(starter);
    // As an update does: the running program's folder is swapped for another and the old one removed.
    fs::rename(installation, folder / "old");
    fs::remove_all(folder / "old");
    fs::create_directory(installation);
    write_script(installation / "larkspire-supervisor", "#!/bin/sh\nexit 3\n");
    // The go file appears only after the swap, so "started 7" shows that the original supervisor
    // ran the program.
    ASSERT_TRUE(write_whole_file(folder / "go", std::string_view("")));
    EXPECT_EQ(rest_of_output(*starter), "started 7\n");
}

// The supervisor run directly, its error pipe on descriptor 3: what it exits with and reports.
std::pair<int, int> run_supervisor_with(std::vector<std::string> arguments) {
    int errors[2];
    // The pipe ends are opened with O_CLOEXEC, so only the dup2 copy, descriptor 3, survives into
    // the supervisor.
    if (::pipe2(errors, O_CLOEXEC) != 0) return {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 3);
    const std::string program = beside_this_test("larkspire-supervisor").string();
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    int reported = 0;
    // Only a whole int counts as a report; a failed start or a short read gives -1.
    if (started != 0 || ::read(errors[0], &reported, sizeof reported) != sizeof reported) reported = -1;
    ::close(errors[0]);
    int status = 0;
    if (started == 0) ::waitpid(pid, &status, 0);
    // The exit code is -1 when the spawn failed or the process did not exit normally.
    return {started == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, reported};
}

TEST(Supervisor, refuses_arguments_out_of_their_order_and_starts_nothing) {
    // The cases are no arguments, an empty count, zero, not a number, trailing letters, a count
    // with too few arguments after the program, and 2^64 + 1, past 64 bits. Each must exit 127 and
    // report EINVAL on descriptor 3.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"0", "/bin/true", "true"},
        {"x", "/bin/true", "true"},
        {"1x", "/bin/true", "true"},
        {"1", "/bin/true"},
        {"2", "/bin/true", "true"},
        {"18446744073709551617", "/bin/true", "true"},
    };
    for (const auto& arguments : cases) {
        std::string label;
        for (const auto& argument : arguments) label += "'" + argument + "' ";
        EXPECT_EQ(run_supervisor_with(arguments), (std::pair<int, int>{127, EINVAL})) << label;
    }
    // In their order it runs the program and reports nothing.
    EXPECT_EQ(run_supervisor_with({"1", "/bin/true", "true"}), (std::pair<int, int>{0, -1}));
}

TEST(Supervisor, ends_what_the_program_left_running_when_it_ends_by_itself) {
    auto child = ChildProcess::spawn(testing::test_child({"spawn-sleeper", "exit", "4"}));
    ASSERT_TRUE(child);
    // The child prints the pid of a process it leaves running, then exits 4.
    const int sleeper = std::stoi(testing::first_line(*child));
    EXPECT_EQ(child->wait(), 4) << "the program's own exit code";
    EXPECT_TRUE(testing::process_is_gone(sleeper)) << "what it left running outlived the child";
}

TEST(Supervisor, holds_the_lock_it_is_given_while_the_tree_lives_and_keeps_it_from_the_program) {
    ScratchFolder folder;
    const fs::path path = folder / "run.lock";
    std::optional<ChildProcess> child;
    {
        auto lock = FileLock::hold_shared(path);
        ASSERT_TRUE(lock);
        auto options = shell("ls /proc/self/fd; exec sleep 600");
        // The lock is handed to the child, and our own share is dropped at the end of this scope.
        options.held_lock = &*lock;
        child = ChildProcess::spawn(options);
        ASSERT_TRUE(child);
    }
    // 0-2 and the descriptor `ls` opens for listing the folder.
    std::string listed;
    std::array<std::byte, 256> buffer;
    // The listing may arrive across several reads, and the child then sleeps, so we read until
    // descriptor 3 appears instead of reading to end of file.
    while (listed.find("3\n") == std::string::npos) {
        auto count = child->standard_output().read(buffer);
        // A count of 0 means the output ended before the listing was complete.
        ASSERT_TRUE(count && *count > 0) << "the listing ended early: " << listed;
        listed.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    // The listing stops at 3, so the lock's descriptor never reached the program.
    EXPECT_EQ(listed, "0\n1\n2\n3\n");
    EXPECT_FALSE(FileLock::hold_alone_if_free(path)) << "our own share is dropped, the child's side holds one";
    child->terminate();
    (void)child->wait();
    EXPECT_TRUE(FileLock::hold_alone_if_free(path)) << "free once the tree has gone";
}

}  // namespace
}  // namespace larkspire::platform
