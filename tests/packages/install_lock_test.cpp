/*
 * Tests InstallLock, where acquire returns a guard that holds the only permit until the guard is
 * destroyed. The cases check that threads blocked in acquire are served in arrival order, that
 * waiting() counts them, that moving a guard keeps the permit, and that unwinding from an
 * exception releases it.
 */
#include "packages/install_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/bounded_wait.h"

namespace larkspire::packages {
namespace {

// Polls for up to 30 seconds until exactly count threads are blocked in acquire; otherwise the
// calling test fails with the message below.
void wait_for_waiters(const InstallLock& lock, std::uint64_t count) {
    ASSERT_TRUE(larkspire::testing::wait_until(std::chrono::seconds(30), [&] { return lock.waiting() == count; }))
        << count << " waiters did not queue within 30 s";
}

TEST(InstallLock, serves_waiters_in_the_order_they_arrived) {
    InstallLock lock;
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::jthread> waiters;
    {
        // While held lives, every waiter started in the loop stays blocked, so all six queue
        // before any of them runs.
        auto held = lock.acquire();
        for (int i = 0; i < 6; ++i) {
            waiters.emplace_back([&, i] {
                auto guard = lock.acquire();
                std::lock_guard record(order_mutex);
                order.push_back(i);
            });
            // The next waiter starts only once this one is queued, so arrival order is known.
            wait_for_waiters(lock, static_cast<std::uint64_t>(i + 1));
        }
    }
    // Clearing the vector joins every jthread, so all six have appended to order before it is
    // checked.
    waiters.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(lock.waiting(), 0u);
}

TEST(InstallLock, holds_one_permit_until_the_guard_goes) {
    InstallLock lock;
    bool second_has_it = false;
    std::jthread second;
    {
        auto first = lock.acquire();
        second = std::jthread([&] {
            auto guard = lock.acquire();
            second_has_it = true;
        });
        wait_for_waiters(lock, 1);
        EXPECT_FALSE(second_has_it);
        // Moving the guard hands the permit on without releasing it.
        auto moved = std::move(first);
        // The waiter is still queued after the move, so the permit was not released and taken in
        // between.
        EXPECT_EQ(lock.waiting(), 1u);
    }
    // join returns only after moved is destroyed at the end of the block above and the second
    // thread has taken the permit.
    second.join();
    EXPECT_TRUE(second_has_it);
}

TEST(InstallLock, is_released_when_the_holders_thread_unwinds) {
    InstallLock lock;
    // A temporary jthread that is joined at once, so the throw and the unwinding finish before the
    // main thread calls acquire.
    std::jthread([&] {
        try {
            auto guard = lock.acquire();
            throw std::runtime_error("installation broke off");
        } catch (const std::runtime_error&) {
        }
    }).join();
    // Would block for ever if the permit had been kept.
    auto guard = lock.acquire();
    EXPECT_EQ(lock.waiting(), 0u);
}

}  // namespace
}  // namespace larkspire::packages
