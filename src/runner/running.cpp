/*
 * Keeps the run-id-to-sender map behind one mutex. Every operation goes through take or
 * try_emplace, so a sender leaving the map is always destroyed or sent on after the lock is
 * released.
 */
#include "runner/running.h"

namespace larkspire::runner {

// Senders taken out of the map are dropped after the lock is released: dropping one fires it.

void Running::insert(std::string run_id, CancelSender sender) {
    // Declared outside the locked block, so the replaced sender is destroyed only after lock_guard
    // has unlocked.
    std::optional<CancelSender> replaced;
    {
        std::lock_guard lock(mutex_);
        // try_emplace leaves run_id and sender untouched when the key exists, so sender can still
        // be moved in afterwards.
        auto [entry, inserted] = entries_.try_emplace(std::move(run_id), std::move(sender));
        if (!inserted) {
            replaced.emplace(std::move(entry->second));
            entry->second = std::move(sender);
        }
    }
}

std::optional<CancelSender> Running::take(std::string_view run_id) {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(run_id);
    if (entry == entries_.end()) return std::nullopt;
    std::optional<CancelSender> taken(std::move(entry->second));
    entries_.erase(entry);
    return taken;
}

void Running::cancel(std::string_view run_id) {
    // send runs outside the lock, because take has already returned.
    if (auto sender = take(run_id)) sender->send();
}

// The taken sender is destroyed at the end of this statement, after take's lock is gone.
void Running::remove(std::string_view run_id) { (void)take(run_id); }

bool Running::contains(std::string_view run_id) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(run_id);
}

std::size_t Running::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace larkspire::runner
