// One installation at a time: a lock with a single permit whose waiters are served in the order
// in which they asked, so a burst of installations finishes in the order the user started them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace larkspire::packages {

class InstallLock {
public:
    // Holds the permit until destroyed, on every path out of its scope (returns and unwinding alike).
    // Movable, so the permit can be handed on; a moved-from guard holds nothing.
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

    private:
        friend class InstallLock;
        explicit Guard(InstallLock& lock) : lock_(&lock) {}
        void release() noexcept;
        InstallLock* lock_;
    };

    InstallLock() = default;
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

    // Blocks the calling thread until every earlier caller has had and released the permit.
    // Thread-safe; the lock must outlive every guard it hands out.
    [[nodiscard]] Guard acquire();

    // How many callers are blocked in `acquire` right now (the holder not counted). For tests and
    // diagnostics; the answer may be stale by the time it is read.
    [[nodiscard]] std::uint64_t waiting() const;

private:
    void release() noexcept;

    mutable std::mutex mutex_;
    std::condition_variable turn_changed_;
    // Ticket order is arrival order: a caller takes `next_ticket_` and waits for `serving_`.
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    bool held_ = false;
};

}  // namespace larkspire::packages
