// Waits in tests that always end: a condition looked at until it holds or its limit passes, so a
// test that waits for something that never comes fails with what it waited for instead of
// hanging until ctest's time-out.
#pragma once

#include <chrono>
#include <thread>

namespace larkspire::testing {

// Looks at `holds` every `step` until it is true (true) or `limit` has passed (false). It is
// looked at once more at the limit, so a slow machine that was busy elsewhere still sees it.
template <class Condition>
[[nodiscard]] bool wait_until(std::chrono::steady_clock::duration limit, Condition holds,
                              std::chrono::steady_clock::duration step = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) return holds();
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace larkspire::testing
