// Work that blocks on the file system runs on a thread of its own while the installation waits, as
// a blocking pool would run it.
#pragma once

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace larkspire::packages {

// Runs `work` (taken by value, so what it captures moves with it) on a new thread and waits for
// it. Empty when the thread cannot be started or the work ends by an exception: the task did not
// finish normally.
template <class Work>
[[nodiscard]] std::optional<std::invoke_result_t<Work&>> run_blocking_task(Work work) noexcept {
    std::optional<std::invoke_result_t<Work&>> outcome;
    try {
        std::thread worker([&]() noexcept {
            try {
                outcome.emplace(work());
            } catch (...) {
                outcome.reset();
            }
        });
        worker.join();
    } catch (...) {
        return std::nullopt;
    }
    return outcome;
}

}  // namespace larkspire::packages
