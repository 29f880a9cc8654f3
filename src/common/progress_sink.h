// The native end of a progress channel: messages go to the page in the order they are sent.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire {

// Messages written as compact JSON (members of objects in key order), gathered to be handed over
// in one go: their texts one after the other in one buffer. `clear` keeps the storage, so a sender
// that reuses one batch allocates nothing per message. One thread.
class MessageBatch {
public:
    // The buffer that the next message is appended to; `end_message` marks where it ends.
    [[nodiscard]] std::string& text() { return text_; }
    void end_message() { ends_.push_back(text_.size()); }
    // The text appended after the last ended message (a message not to be sent); `drop_unended`
    // cuts it off again.
    [[nodiscard]] std::string_view unended() const { return std::string_view(text_).substr(ended_size()); }
    void drop_unended() { text_.resize(ended_size()); }

    [[nodiscard]] bool empty() const { return ends_.empty(); }
    [[nodiscard]] std::size_t size() const { return ends_.size(); }
    [[nodiscard]] std::string_view message(std::size_t index) const {
        const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_).substr(begin, ends_[index] - begin);
    }
    // Every message's text, one after the other, without separators.
    [[nodiscard]] std::string_view texts() const { return std::string_view(text_).substr(0, ended_size()); }
    void clear() {
        text_.clear();
        ends_.clear();
    }

private:
    std::size_t ended_size() const { return ends_.empty() ? 0 : ends_.back(); }

    std::string text_;
    std::vector<std::size_t> ends_;
};

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // May be called from any thread. Returns false when the page can no longer be reached;
    // callers of long commands ignore that and carry on. May wait while the page is behind by more
    // than the sink holds, so a sender that outruns the page is slowed down, not dropped.
    virtual bool send(const nlohmann::json& message) = 0;
    // The same, for a message already written as compact JSON (members of objects in key order).
    // A sink that hands text on can take it as it is and spare a parse; by default it is read back
    // into a value for `send`.
    virtual bool send_text(std::string_view compact_json) {
        return send(nlohmann::json::parse(compact_json, nullptr, /*allow_exceptions=*/false));
    }
    // The messages of `batch` in their order, as one `send_text` each unless the sink takes them
    // at once. False when any of them could not be sent.
    virtual bool send_batch(const MessageBatch& batch) {
        bool all_sent = true;
        for (std::size_t i = 0; i < batch.size(); ++i) all_sent = send_text(batch.message(i)) && all_sent;
        return all_sent;
    }
};

}  // namespace larkspire
