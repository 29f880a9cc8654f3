// The life of one page of a window, as the commands that page called see it: it ends when another
// page replaces it, its web process ends or its window goes. A command whose work only that page
// can follow watches for the end. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace larkspire::shell {

class PageLife;

// Stops its watch when dropped; a call already under way still finishes.
class PageWatch {
public:
    PageWatch() = default;
    PageWatch(std::weak_ptr<PageLife> page, std::uint64_t id) : page_(std::move(page)), id_(id) {}
    PageWatch(PageWatch&& other) noexcept : page_(std::move(other.page_)), id_(other.id_) { other.page_.reset(); }
    PageWatch& operator=(PageWatch&& other) noexcept;
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;
    ~PageWatch();

private:
    std::weak_ptr<PageLife> page_;
    std::uint64_t id_ = 0;
};

class PageLife : public std::enable_shared_from_this<PageLife> {
public:
    // Calls `on_end` once when the page ends, on the thread that ends it; at once on this thread
    // when it has ended already.
    [[nodiscard]] PageWatch watch_end(std::function<void()> on_end);
    // Ends the page: every watch is called, once. Later calls do nothing.
    void end();
    [[nodiscard]] bool ended() const;

private:
    friend class PageWatch;
    void forget(std::uint64_t id);

    mutable std::mutex mutex_;
    bool ended_ = false;
    std::uint64_t last_id_ = 0;
    std::map<std::uint64_t, std::function<void()>> watches_;
};

}  // namespace larkspire::shell
