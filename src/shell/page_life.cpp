/*
 * `PageLife` keeps numbered end callbacks under its mutex; `end` moves them out and runs them
 * once. `PageWatch` holds a weak pointer and its number, and removes its callback when it is
 * dropped or overwritten.
 */
#include "shell/page_life.h"

#include <utility>

namespace larkspire::shell {

PageWatch& PageWatch::operator=(PageWatch&& other) noexcept {
    // Self-assignment returns early so the watch does not forget its own callback.
    if (this == &other) return *this;
    if (auto page = page_.lock()) page->forget(id_);
    page_ = std::move(other.page_);
    id_ = other.id_;
    // Emptying `other` keeps its destructor from forgetting the watch now held here.
    other.page_.reset();
    return *this;
}

PageWatch::~PageWatch() {
    if (auto page = page_.lock()) page->forget(id_);
}

PageWatch PageLife::watch_end(std::function<void()> on_end) {
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            // Numbers start at 1 and only grow, so a forgotten number is never reused.
            watches_.emplace(++last_id_, std::move(on_end));
            return PageWatch(weak_from_this(), last_id_);
        }
    }
    on_end();
    return PageWatch();
}

void PageLife::end() {
    std::map<std::uint64_t, std::function<void()>> called;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        // The swap leaves `watches_` empty, so a later `forget` finds nothing, and the callbacks
        // run in number order.
        called.swap(watches_);
    }
    // Outside the lock: a watch may drop itself, or start another, meanwhile.
    for (auto& [id, on_end] : called) on_end();
}

bool PageLife::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void PageLife::forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    watches_.erase(id);
}

}  // namespace larkspire::shell
