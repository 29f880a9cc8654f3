/*
 * A first-come ticket lock: acquire draws a ticket under the mutex and waits until that ticket is
 * served and the permit is free; release advances serving_ and wakes every waiter. A Guard
 * releases once, since a move nulls its source.
 */
#include "packages/install_lock.h"

#include <utility>

namespace larkspire::packages {

InstallLock::Guard& InstallLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

void InstallLock::Guard::release() noexcept {
    if (lock_ != nullptr) std::exchange(lock_, nullptr)->release();
}

InstallLock::Guard InstallLock::acquire() {
    std::unique_lock state(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(state, [&] { return !held_ && serving_ == ticket; });
    held_ = true;
    return Guard(*this);
}

std::uint64_t InstallLock::waiting() const {
    std::lock_guard state(mutex_);
    // Example: tickets 0 to 4 drawn, serving 2, held: 5 - 2 - 1 = 2.
    return next_ticket_ - serving_ - (held_ ? 1 : 0);
}

void InstallLock::release() noexcept {
    {
        std::lock_guard state(mutex_);
        held_ = false;
        ++serving_;
    }
    // Every waiter checks whether its ticket is now being served; only that one proceeds.
    turn_changed_.notify_all();
}

}  // namespace larkspire::packages
