// The main thread's overflow report on Windows, seen by a parent process: the message on standard
// error, then the fail-fast service's exit code; another fault is left to the system.
#include <gtest/gtest.h>

#include "platform/app_folders.h"
#include "platform/child_process.h"

namespace larkspire {
namespace {

struct Ended {
    std::string standard_error;
    std::optional<int> code;
};

Ended run_overflow_program(const std::string& mode) {
    platform::SpawnOptions options;
    options.program = platform::running_program_path().value_or("").parent_path() / "stack_overflow_program.exe";
    options.arguments = {mode};
    options.standard_error = platform::StreamTarget::Pipe;
    auto child = platform::ChildProcess::spawn(options);
    if (!child) {
        ADD_FAILURE() << "the overflow program did not start";
        return {};
    }
    auto captured = child->read_pipes_to_end();
    return {captured ? captured->standard_error : "", child->wait()};
}

TEST(MainThreadOnWindows, reports_a_stack_overflow_on_standard_error_and_fails_fast) {
    auto ended = run_overflow_program("overflow");
    EXPECT_EQ(ended.standard_error, "\nthread 'main' has overflowed its stack\n");
    // STATUS_STACK_BUFFER_OVERRUN, the code of the fail-fast service.
    EXPECT_EQ(ended.code, static_cast<int>(0xC0000409u));
}

TEST(MainThreadOnWindows, leaves_another_fault_to_the_system) {
    auto ended = run_overflow_program("bad-read");
    EXPECT_EQ(ended.standard_error, "");
    EXPECT_EQ(ended.code, static_cast<int>(0xC0000005u));  // STATUS_ACCESS_VIOLATION
}

}  // namespace
}  // namespace larkspire
