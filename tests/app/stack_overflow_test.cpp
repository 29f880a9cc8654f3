/*
 * Runs the overflow helper program as a child process in two modes and checks how it ended. In
 * "overflow" mode it must be killed by SIGABRT after writing the overflow line to standard error.
 * In "bad-read" mode it must be killed by SIGSEGV and write nothing. Both tests skip when the
 * child exits normally with the sanitizer code.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "testing/ended_program.h"

namespace larkspire {
namespace {

// The exit status that both tests read as a sanitizer build of the helper, which ends the run
// before the signal checks.
constexpr int sanitized_exit_code = 77;

// When run_to_end yields nothing, records a non-fatal failure and returns a default EndedProgram,
// so callers still get a status to inspect instead of an empty optional.
testing::EndedProgram run_overflow_program(const std::string& mode) {
    auto ended = testing::run_to_end(LARKSPIRE_STACK_OVERFLOW_PROGRAM, {mode});
    if (!ended) ADD_FAILURE() << "the overflow program did not start";
    return ended.value_or(testing::EndedProgram{});
}

TEST(MainThread, reports_a_stack_overflow_on_standard_error_and_aborts) {
    auto ended = run_overflow_program("overflow");
    // This check has to come before the ASSERT: a sanitizer build exits normally, so the signal
    // assertion would otherwise fail instead of skipping.
    if (WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == sanitized_exit_code)
        GTEST_SKIP() << "the overflow program was built with AddressSanitizer, which reports overflows itself";
    ASSERT_TRUE(WIFSIGNALED(ended.status)) << "status " << ended.status << ": " << ended.standard_error;
    EXPECT_EQ(WTERMSIG(ended.status), SIGABRT);
    EXPECT_EQ(ended.standard_error, "\nthread 'main' has overflowed its stack\n");
}

TEST(MainThread, leaves_a_fault_off_the_stack_to_the_default_action) {
    auto ended = run_overflow_program("bad-read");
    if (WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == sanitized_exit_code)
        GTEST_SKIP() << "the overflow program was built with AddressSanitizer";
    ASSERT_TRUE(WIFSIGNALED(ended.status)) << "status " << ended.status;
    EXPECT_EQ(WTERMSIG(ended.status), SIGSEGV);
    // An empty standard error shows the overflow handler stays silent for a fault that is not on
    // the stack.
    EXPECT_EQ(ended.standard_error, "");
}

}  // namespace
}  // namespace larkspire
