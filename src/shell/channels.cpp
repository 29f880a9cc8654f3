#include "shell/channels.h"

#include "shell/main_thread.h"

namespace larkspire::shell {

namespace {

// "[ID," by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + std::string.
std::string entry_start(std::uint64_t id) {
    std::string entry(1, '[');
    entry.append(std::to_string(id)).push_back(',');
    return entry;
}

}  // namespace

// One page channel; the hub may go before it, so it holds the hub weakly.
class PageChannel final : public ProgressSink {
public:
    PageChannel(std::weak_ptr<ChannelHub> hub, std::uint64_t id, std::uint64_t generation)
        : hub_(std::move(hub)), id_(id), generation_(generation) {}

    ~PageChannel() override {
        if (auto hub = hub_.lock()) {
            std::lock_guard lock(index_mutex_);
            std::string entry = entry_start(id_);
            entry.append("\"end\",").append(std::to_string(next_index_)).push_back(']');
            (void)hub->enqueue(generation_, std::move(entry));
        }
    }

    bool send(const nlohmann::json& message) override {
        return send_text(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    // Events arrive as compact JSON already; they are queued as they are, never parsed again.
    bool send_text(std::string_view compact_json) override {
        auto hub = hub_.lock();
        if (!hub) return false;
        // The index is taken under the same lock order as the queue, so indices follow queue order.
        std::lock_guard lock(index_mutex_);
        std::string entry = entry_start(id_);
        entry.append(std::to_string(next_index_)).append(",").append(compact_json);
        entry.push_back(']');
        if (!hub->enqueue(generation_, std::move(entry))) return false;
        ++next_index_;
        return true;
    }

private:
    std::weak_ptr<ChannelHub> hub_;
    std::uint64_t id_;
    std::uint64_t generation_;
    std::mutex index_mutex_;
    std::uint64_t next_index_ = 0;
};

std::unique_ptr<ProgressSink> ChannelHub::open(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return std::make_unique<PageChannel>(weak_from_this(), id, generation_);
}

bool ChannelHub::enqueue(std::uint64_t generation, std::string entry) {
    std::lock_guard lock(mutex_);
    if (closed_ || generation != generation_) return false;
    queue_.push_back(std::move(entry));
    if (!flush_scheduled_) {
        flush_scheduled_ = true;
        defer_on_main([weak = weak_from_this()] {
            if (auto hub = weak.lock()) hub->flush();
        });
    }
    return true;
}

void ChannelHub::page_changed() {
    std::lock_guard lock(mutex_);
    ++generation_;
    queue_.clear();
}

void ChannelHub::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

void ChannelHub::flush() {
    std::vector<std::string> batch;
    {
        std::lock_guard lock(mutex_);
        flush_scheduled_ = false;
        batch.swap(queue_);
    }
    // Large queues go in slices so that no single script grows without bound.
    constexpr std::size_t slice = 4096;
    for (std::size_t start = 0; start < batch.size(); start += slice) {
        evaluate_(delivery_script(batch, start, std::min(slice, batch.size() - start)));
    }
}

std::string ChannelHub::delivery_script(const std::vector<std::string>& entries, std::size_t first, std::size_t count) {
    std::string script = "window.__shellChannels && window.__shellChannels([";
    for (std::size_t i = first; i < first + count; ++i) {
        if (i != first) script.push_back(',');
        script += entries[i];
    }
    script += "]);";
    return script;
}

}  // namespace larkspire::shell
