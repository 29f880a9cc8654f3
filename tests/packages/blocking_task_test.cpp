/*
 * Checks run_blocking_task, which runs the given work on a thread other than the caller's and
 * returns an outcome that holds the work's result. If the work throws, the outcome is empty and
 * the exception does not reach the caller. A move-only capture travels with the work to that
 * thread.
 */
#include "packages/blocking_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace larkspire::packages {
namespace {

TEST(BlockingTask, runs_the_work_on_another_thread_and_answers_its_result) {
    const auto caller = std::this_thread::get_id();
    // The work compares thread ids, so a true result proves it ran somewhere other than the
    // calling thread.
    auto outcome = run_blocking_task([caller] { return std::this_thread::get_id() != caller; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome);
}

TEST(BlockingTask, work_that_ends_by_an_exception_did_not_finish_normally) {
    auto outcome = run_blocking_task([]() -> int { throw std::runtime_error("broke off"); });
    EXPECT_FALSE(outcome.has_value());
}

TEST(BlockingTask, what_the_work_was_given_moves_with_it) {
    auto owned = std::make_unique<int>(7);
    const int* address = owned.get();
    // The pointer taken before the move lets the work prove it received the same heap object, not
    // a copy.
    auto outcome = run_blocking_task([value = std::move(owned), address]() mutable {
        auto taken = std::move(value);  // released on the worker thread
        return taken.get() == address;
    });
    EXPECT_EQ(owned, nullptr);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome);
}

}  // namespace
}  // namespace larkspire::packages
