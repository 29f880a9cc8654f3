// Progress channels of one web view. A command's ProgressSink queues messages (any thread); the
// hub hands them to the page's `window.__shellChannels` from the main thread in scripts of up to
// about a MiB, each message with its running index and, when a sink is dropped, the channel's end.
//
// The queue is bounded: a sender waits while the messages queued and those the page has not
// finished running yet hold `queue_limit` bytes or more, so an automation that writes faster than
// the page takes its events is slowed down (its pipe fills), and nothing is dropped. While the page
// is busy, messages gather into the next script; when it is idle they go at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    // Called on the main thread once the page has run a script, or will never run it.
    using ScriptDone = std::move_only_function<void()>;
    // `evaluate` runs one script in the page (main thread only; the script's text is not used after
    // it returns) and calls `done` when the page has run it.
    using Evaluate = std::function<void(const std::string& script, ScriptDone done)>;

    static constexpr std::size_t default_queue_limit = std::size_t{32} << 20;
    // A script is sent once it holds this much, even while the page is still busy.
    static constexpr std::size_t script_size = std::size_t{1} << 20;

    // Make it on the main thread: senders there never wait (nothing else would empty the queue).
    explicit ChannelHub(Evaluate evaluate, std::size_t queue_limit = default_queue_limit)
        : evaluate_(std::move(evaluate)), queue_limit_(queue_limit), main_thread_(std::this_thread::get_id()) {}

    // A sink for the page's channel `id`. Messages sent after the page has changed or the view has
    // gone are dropped and `send` answers false.
    [[nodiscard]] std::unique_ptr<ProgressSink> open(std::uint64_t id);

    // Main thread: the page was replaced; channels of the old page go nowhere.
    void page_changed();
    // Main thread: the view is gone.
    void close();
    // Main thread: sends whatever is queued now (replies call it so they follow their messages).
    void flush();

    // The most bytes queued and in the page's hands at any one time so far (for measurements).
    [[nodiscard]] std::size_t peak_held_bytes();

    // The JSON text of the batch that a delivery script carries, as the page reads it; empty when
    // `script` is not one.
    [[nodiscard]] static std::string batch_of_script(std::string_view script);

private:
    friend class PageChannel;
    // Entries of one channel: the messages of `messages` with indices from `first_index` on.
    bool enqueue(std::uint64_t generation, std::uint64_t id, std::uint64_t first_index, const MessageBatch& messages);
    bool enqueue_end(std::uint64_t generation, std::uint64_t id, std::uint64_t next_index);

    // Under `mutex_`: waits for room, false when the channel's page is gone.
    bool wait_for_room(std::unique_lock<std::mutex>& lock, std::uint64_t generation);
    // Adds one entry's text to the open script once there is room; false when the page is gone.
    template <class WriteEntry>
    bool append_entry(std::uint64_t generation, WriteEntry&& write_entry);
    // Under `mutex_`: seals the open script, if any.
    void seal_open_script();
    // Under `mutex_`: makes sure `pump` runs soon.
    void schedule_pump();
    // Main thread: sends the sealed scripts, and the open one when the page is idle or `all`.
    void pump(bool all);
    void script_done(std::uint64_t generation, std::size_t size);
    void forget_queue();

    Evaluate evaluate_;
    const std::size_t queue_limit_;
    const std::thread::id main_thread_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::string open_script_;
    std::vector<std::string> sealed_scripts_;
    std::vector<std::string> spare_scripts_;
    std::size_t held_bytes_ = 0;  // queued and in the page's hands
    std::size_t peak_held_bytes_ = 0;
    std::size_t scripts_in_page_ = 0;
    bool pump_scheduled_ = false;
    bool closed_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace larkspire::shell
