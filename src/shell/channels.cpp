/*
 * Carries progress messages from page channels to the page in batches of JSON text. Each
 * PageChannel appends entries tagged with its id and running index to its hub's open batch.
 * Batches are sealed at batch_size and pumped, with at most max_batches_in_page handed to deliver_
 * at once and counted back through batch_done. A generation number ties entries to one page:
 * page_changed and close empty the queue, after which old-page senders, or any sender after close,
 * get false. Senders off the main thread wait while held bytes reach queue_limit_.
 */
#include "shell/channels.h"

#include <algorithm>
#include <charconv>

#include "shell/main_thread.h"

namespace larkspire::shell {

namespace {

void append_number(std::string& out, std::uint64_t number) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace

// One page channel; the hub may go before it, so it holds the hub weakly. Its running index is
// only read and advanced under the hub's lock, so indices follow queue order.
class PageChannel final : public ProgressSink {
public:
    PageChannel(std::weak_ptr<ChannelHub> hub, std::uint64_t id, std::uint64_t generation)
        : hub_(std::move(hub)), id_(id), generation_(generation) {}

    ~PageChannel() override {
        // The end marker tells the page how many messages the channel sent. Its failure is
        // ignored, and nothing is sent once the hub is gone.
        if (auto hub = hub_.lock()) (void)hub->enqueue_end(generation_, id_, next_index_);
    }

    bool send(const nlohmann::json& message) override {
        // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing.
        return send_text(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    // Events arrive as compact JSON already; they are queued as they are, never parsed again.
    bool send_text(std::string_view compact_json) override {
        MessageBatch one;
        one.text() = compact_json;
        one.end_message();
        return send_batch(one);
    }

    bool send_batch(const MessageBatch& batch) override {
        auto hub = hub_.lock();
        if (!hub) return false;
        // The index advances only when the hub accepted the batch, so a refused batch leaves no
        // gap.
        if (!hub->enqueue(generation_, id_, next_index_, batch)) return false;
        next_index_ += batch.size();
        return true;
    }

private:
    std::weak_ptr<ChannelHub> hub_;
    std::uint64_t id_;
    std::uint64_t generation_;
    std::uint64_t next_index_ = 0;
};

std::unique_ptr<ProgressSink> ChannelHub::open(std::uint64_t id) { return open(id, page()); }

std::unique_ptr<ProgressSink> ChannelHub::open(std::uint64_t id, std::uint64_t page) {
    return std::make_unique<PageChannel>(weak_from_this(), id, page);
}

std::uint64_t ChannelHub::page() {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool ChannelHub::wait_for_room(std::unique_lock<std::mutex>& lock, std::uint64_t generation) {
    // The main thread never waits here, so its sends can push held bytes past queue_limit_.
    // Waiters wake on freed room, a page change or close.
    if (std::this_thread::get_id() != main_thread_) {
        room_.wait(lock, [&] { return closed_ || generation != generation_ || held_bytes_ < queue_limit_; });
    }
    return !closed_ && generation == generation_;
}

template <class WriteEntry>
bool ChannelHub::append_entry(std::uint64_t generation, WriteEntry&& write_entry) {
    std::unique_lock lock(mutex_);
    if (!wait_for_room(lock, generation)) return false;
    const std::size_t before = open_batch_.size();
    if (open_batch_.empty()) {
        // Buffers are used again: fresh memory would cost a page fault per page for every batch.
        if (!spare_batches_.empty()) {
            open_batch_ = std::move(spare_batches_.back());
            spare_batches_.pop_back();
        } else {
            open_batch_.reserve(batch_size + batch_size / 8);
        }
        open_batch_ += '[';
    } else {
        open_batch_ += ',';
    }
    write_entry(open_batch_);
    // Every character written is counted, including "[" and each ",". After sealing adds the "]",
    // held_bytes_ holds each batch's exact size, which batch_done subtracts.
    held_bytes_ += open_batch_.size() - before;
    peak_held_bytes_ = std::max(peak_held_bytes_, held_bytes_);
    // A full batch asks for a pump only if delivery has room. An unfilled batch asks only when
    // nothing is in flight, so small messages still reach an idle page.
    if (open_batch_.size() >= batch_size) {
        seal_open_batch();
        if (batches_in_page_ < max_batches_in_page) schedule_pump();
    } else if (batches_in_page_ == 0) {
        schedule_pump();
    }
    return true;
}

// Written [ID,FIRST_INDEX,[MESSAGE,...]].
bool ChannelHub::enqueue(std::uint64_t generation, std::uint64_t id, std::uint64_t first_index,
                         const MessageBatch& messages) {
    if (messages.empty()) return true;
    return append_entry(generation, [&](std::string& out) {
        out += '[';
        append_number(out, id);
        out += ',';
        append_number(out, first_index);
        out += ",[";
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (i != 0) out += ',';
            out += messages.message(i);
        }
        out += "]]";
    });
}

// Written [ID,"end",NEXT_INDEX].
bool ChannelHub::enqueue_end(std::uint64_t generation, std::uint64_t id, std::uint64_t next_index) {
    return append_entry(generation, [&](std::string& out) {
        out += '[';
        append_number(out, id);
        out += ",\"end\",";
        append_number(out, next_index);
        out += ']';
    });
}

void ChannelHub::seal_open_batch() {
    if (open_batch_.empty()) return;
    open_batch_ += ']';
    held_bytes_ += 1;
    peak_held_bytes_ = std::max(peak_held_bytes_, held_bytes_);
    sealed_batches_.push_back(std::move(open_batch_));
    open_batch_ = std::string();
}

void ChannelHub::schedule_pump() {
    if (pump_scheduled_) return;
    pump_scheduled_ = true;
    defer_on_main([weak = weak_from_this()] {
        if (auto hub = weak.lock()) hub->pump(/*all=*/false);
    });
}

void ChannelHub::pump(bool all) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        pump_scheduled_ = false;
        if (closed_) return;
        // A partly filled batch is sealed only on flush or when nothing is in flight or waiting,
        // so a busy queue keeps filling its open batch.
        if (all || (batches_in_page_ == 0 && sealed_batches_.empty())) seal_open_batch();
        while (!sealed_batches_.empty() && (all || batches_in_page_ < max_batches_in_page)) {
            sending_.push_back(std::move(sealed_batches_.front()));
            sealed_batches_.pop_front();
            ++batches_in_page_;
        }
        generation = generation_;
    }
    // Delivery runs outside the lock. Each completion carries its batch's generation and size.
    for (const std::string& batch : sending_) {
        deliver_(batch, [weak = weak_from_this(), generation, size = batch.size()] {
            if (auto hub = weak.lock()) hub->batch_done(generation, size);
        });
    }
    std::lock_guard lock(mutex_);
    for (std::string& batch : sending_) {
        batch.clear();
        spare_batches_.push_back(std::move(batch));
    }
    sending_.clear();
    // While the queue is busy its buffers go round; once it has emptied, few are kept.
    if (sealed_batches_.empty() && spare_batches_.size() > max_batches_in_page)
        spare_batches_.resize(max_batches_in_page);
}

void ChannelHub::batch_done(std::uint64_t generation, std::size_t size) {
    std::lock_guard lock(mutex_);
    // Completions from a previous page or after close are dropped, because forget_queue already
    // reset the counters they would decrement.
    if (closed_ || generation != generation_) return;
    held_bytes_ -= size;
    --batches_in_page_;
    room_.notify_all();
    if (!sealed_batches_.empty() || (batches_in_page_ == 0 && !open_batch_.empty())) schedule_pump();
}

void ChannelHub::forget_queue() {
    // The caller holds the mutex. Waiting senders wake and, seeing a new generation or closed_,
    // return false.
    open_batch_.clear();
    sealed_batches_.clear();
    held_bytes_ = 0;
    batches_in_page_ = 0;
    room_.notify_all();
}

void ChannelHub::page_changed() {
    std::lock_guard lock(mutex_);
    ++generation_;
    forget_queue();
}

void ChannelHub::close() {
    std::lock_guard lock(mutex_);
    // closed_ is never cleared, so every later send fails and pump returns at once.
    closed_ = true;
    forget_queue();
}

// Sends every waiting entry now, ignoring the limit on batches in flight.
void ChannelHub::flush() { pump(/*all=*/true); }

std::size_t ChannelHub::peak_held_bytes() {
    std::lock_guard lock(mutex_);
    return peak_held_bytes_;
}

}  // namespace larkspire::shell
