/*
 * Checks PageLife, which calls the watches registered with watch_end once when end runs. A watch
 * stays active only while its PageWatch lives: dropping or reassigning the PageWatch cancels it.
 * Watching a page that has already ended calls the callback at once on the watching thread.
 * Watches may be made from other threads while end runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "shell/page_life.h"

namespace larkspire::shell {
namespace {

TEST(PageLife, calls_each_watch_once_when_the_page_ends) {
    auto page = std::make_shared<PageLife>();
    int first = 0, second = 0;
    PageWatch a = page->watch_end([&] { ++first; });
    PageWatch b = page->watch_end([&] { ++second; });
    EXPECT_EQ(first + second, 0);
    page->end();
    // A second end calls no watch again.
    page->end();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(page->ended());
}

TEST(PageLife, a_watch_of_a_page_already_ended_is_called_at_once_on_the_watching_thread) {
    auto page = std::make_shared<PageLife>();
    page->end();
    std::optional<std::thread::id> called_on;
    // The watch is made on another thread after end, and its callback runs during that thread's
    // call, as the thread id recorded there shows.
    std::thread([&] { (void)page->watch_end([&] { called_on = std::this_thread::get_id(); }); }).join();
    ASSERT_TRUE(called_on.has_value());
    EXPECT_NE(*called_on, std::this_thread::get_id());
}

TEST(PageLife, a_dropped_or_replaced_watch_is_not_called) {
    auto page = std::make_shared<PageLife>();
    int dropped = 0, replaced = 0, kept = 0;
    {
        PageWatch watch = page->watch_end([&] { ++dropped; });
    }
    PageWatch watch = page->watch_end([&] { ++replaced; });
    // Assigning a new watch over the old one cancels the old callback.
    watch = page->watch_end([&] { ++kept; });
    page->end();
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(kept, 1);
}

TEST(PageLife, a_watch_may_outlive_its_page_and_a_watch_may_end_inside_the_call) {
    std::optional<PageWatch> inner;
    {
        auto page = std::make_shared<PageLife>();
        // The callback resets the very PageWatch that holds it, so end must cope with a watch
        // destroyed while it is being called.
        inner = page->watch_end([&] { inner.reset(); });
        page->end();
        EXPECT_FALSE(inner.has_value());
        inner = page->watch_end([] {});
    }
    // This last watch is dropped after its page is gone.
    inner.reset();
}

TEST(PageLife, watches_from_many_threads_while_the_page_ends_are_each_called_once) {
    auto page = std::make_shared<PageLife>();
    std::atomic<int> calls = 0;
    std::vector<std::thread> watchers;
    std::vector<PageWatch> watches(8);
    // Watches are registered while end runs; each counts exactly once, whether it came before or
    // after end.
    for (int i = 0; i < 8; ++i) watchers.emplace_back([&, i] { watches[i] = page->watch_end([&] { ++calls; }); });
    page->end();
    for (auto& watcher : watchers) watcher.join();
    EXPECT_EQ(calls, 8);
}

}  // namespace
}  // namespace larkspire::shell
