// Progress channels of one web view. A command's ProgressSink queues messages (any thread); the
// hub hands them to the page's `window.__shellChannels` from the main thread in batches of about
// 256 KiB of JSON text, each message with its running index and, when a sink is dropped, the
// channel's end.
//
// The queue is bounded: a sender waits while the messages queued and those the page has not
// finished running yet hold `queue_limit` bytes or more, so an automation that writes faster than
// the page takes its events is slowed down (its pipe fills), and nothing is dropped. While the page
// is busy, messages gather into the next batch; when it is idle they go at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/progress_sink.h"

namespace larkspire::shell {

class ChannelHub : public std::enable_shared_from_this<ChannelHub> {
public:
    // Called on the main thread once the page has taken a batch, or will never take it.
    using BatchDone = std::move_only_function<void()>;
    // `deliver` hands one batch to the page's `window.__shellChannels` (main thread only; the text
    // is not used after it returns) and calls `done` when the page has taken it. A batch is the
    // JSON text of a list of entries [ID, FIRST_INDEX, [MESSAGE, ...]] and [ID, "end", NEXT_INDEX].
    using Deliver = std::function<void(const std::string& batch, BatchDone done)>;

    static constexpr std::size_t default_queue_limit = std::size_t{8} << 20;
    // A batch is sealed once it holds this much, to be sent even while the page is still busy.
    static constexpr std::size_t batch_size = std::size_t{1} << 18;
    // Batches handed to the page and not yet answered for; the rest waits here, so that the page
    // always has the next batch at hand and messages still gather while it is busy.
    static constexpr std::size_t max_batches_in_page = 2;

    // Make it on the main thread: senders there never wait (nothing else would empty the queue).
    explicit ChannelHub(Deliver deliver, std::size_t queue_limit = default_queue_limit)
        : deliver_(std::move(deliver)), queue_limit_(queue_limit), main_thread_(std::this_thread::get_id()) {}

    // A sink for the page's channel `id`. Messages sent after the page has changed or the view has
    // gone are dropped and `send` answers false.
    [[nodiscard]] std::unique_ptr<ProgressSink> open(std::uint64_t id);
    // The same for the page `page` (a value of `page()`): a sink of a page already replaced sends
    // nothing, so a late channel never writes into a later page's channel of the same id.
    [[nodiscard]] std::unique_ptr<ProgressSink> open(std::uint64_t id, std::uint64_t page);
    // The page the hub delivers to now; it changes with `page_changed`.
    [[nodiscard]] std::uint64_t page();

    // Main thread: the page was replaced; channels of the old page go nowhere.
    void page_changed();
    // Main thread: the view is gone.
    void close();
    // Main thread: sends whatever is queued now (replies call it so they follow their messages).
    void flush();

    // The most bytes queued and in the page's hands at any one time so far (for measurements).
    [[nodiscard]] std::size_t peak_held_bytes();

private:
    friend class PageChannel;
    // Entries of one channel: the messages of `messages` with indices from `first_index` on.
    bool enqueue(std::uint64_t generation, std::uint64_t id, std::uint64_t first_index, const MessageBatch& messages);
    bool enqueue_end(std::uint64_t generation, std::uint64_t id, std::uint64_t next_index);

    // Under `mutex_`: waits for room, false when the channel's page is gone.
    bool wait_for_room(std::unique_lock<std::mutex>& lock, std::uint64_t generation);
    // Adds one entry's text to the open batch once there is room; false when the page is gone.
    template <class WriteEntry>
    bool append_entry(std::uint64_t generation, WriteEntry&& write_entry);
    // Under `mutex_`: seals the open batch, if any.
    void seal_open_batch();
    // Under `mutex_`: makes sure `pump` runs soon.
    void schedule_pump();
    // Main thread: sends sealed batches while the page has room for them, and the open one when the
    // page is idle; with `all`, everything at once.
    void pump(bool all);
    void batch_done(std::uint64_t generation, std::size_t size);
    void forget_queue();

    Deliver deliver_;
    const std::size_t queue_limit_;
    const std::thread::id main_thread_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::string open_batch_;
    std::deque<std::string> sealed_batches_;
    std::vector<std::string> sending_;  // main thread only
    std::vector<std::string> spare_batches_;
    std::size_t held_bytes_ = 0;  // queued and in the page's hands
    std::size_t peak_held_bytes_ = 0;
    std::size_t batches_in_page_ = 0;
    bool pump_scheduled_ = false;
    bool closed_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace larkspire::shell
