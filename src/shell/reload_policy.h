// Whether a page whose web process has ended is loaded again. A page that keeps losing its process
// (a fault that comes back with the same page) would otherwise be reloaded for ever, with the
// window flickering and answering nothing: after `limit` ends within `window` it is left ended.
// Plain data; one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace larkspire::shell {

class ReloadPolicy {
public:
    using Clock = std::chrono::steady_clock;
    enum class Decision { Reload, GiveUp };

    static constexpr std::chrono::seconds default_window{60};
    static constexpr std::size_t default_limit = 3;

    explicit ReloadPolicy(Clock::duration window = default_window, std::size_t limit = default_limit)
        : window_(window), limit_(limit) {}

    // The page's web process ended at `at` (times never go back). GiveUp once this is the
    // `limit`-th end less than `window` after the earliest of them.
    [[nodiscard]] Decision page_ended(Clock::time_point at);

private:
    Clock::duration window_;
    std::size_t limit_;
    std::deque<Clock::time_point> ends_;  // those less than `window_` old
};

}  // namespace larkspire::shell
