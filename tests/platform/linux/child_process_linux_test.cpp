// What only the Linux child processes promise: exact environment names, no inherited descriptors,
// default signal handling.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/support/scoped_environment.h"
#include "platform/support/test_child.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using testing::ScopedEnvironment;
using testing::ScratchFolder;

SpawnOptions shell(std::string script) {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", std::move(script)};
    options.standard_output = StreamTarget::Pipe;
    return options;
}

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
    EXPECT_NE(output.find("\nlarkspire_test_removed=stays\n"), std::string::npos);
}

TEST(ChildProcessOnLinux, refuses_a_file_without_permission_to_execute) {
    ScratchFolder folder;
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
    ASSERT_EQ(::pipe(leaky), 0);
    auto options = shell("ls /proc/self/fd");
    options.standard_error = StreamTarget::File;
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
    EXPECT_EQ(masks, 2);
}

}  // namespace
}  // namespace larkspire::platform
