// Progress channels of one web view. A command's ProgressSink queues messages (any thread); the
// hub sends what is queued in one batch to the page's `window.__shellChannels` from the main
// thread, each message with its running index and, when a sink is dropped, the channel's end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/progress_sink.h"

namespace larkspire::shell {

class ChannelHub : public std::enable_shared_from_this<ChannelHub> {
public:
    // `evaluate` runs one script in the page (main thread only).
    using Evaluate = std::function<void(const std::string& script)>;
    explicit ChannelHub(Evaluate evaluate) : evaluate_(std::move(evaluate)) {}

    // A sink for the page's channel `id`. Messages sent after the page has changed or the view has
    // gone are dropped and `send` answers false.
    [[nodiscard]] std::unique_ptr<ProgressSink> open(std::uint64_t id);

    // Main thread: the page was replaced; channels of the old page go nowhere.
    void page_changed();
    // Main thread: the view is gone.
    void close();
    // Main thread: sends whatever is queued now (replies call it so they follow their messages).
    void flush();

    // The script that delivers the entries, each the compact JSON text of [id, index, message] or
    // [id, "end", next].
    [[nodiscard]] static std::string delivery_script(const std::vector<std::string>& entries, std::size_t first,
                                                     std::size_t count);

private:
    friend class PageChannel;
    bool enqueue(std::uint64_t generation, std::string entry);

    Evaluate evaluate_;
    std::mutex mutex_;
    std::vector<std::string> queue_;
    bool flush_scheduled_ = false;
    bool closed_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace larkspire::shell
