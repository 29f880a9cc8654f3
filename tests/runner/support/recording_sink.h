// A progress sink that keeps every message, for tests that check what a run sent and in what order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/progress_sink.h"

namespace larkspire::testing {

class RecordingSink final : public ProgressSink {
public:
    // Called on the sending thread after each message is kept; lets a test act at a known point.
    std::function<void(const nlohmann::json&)> on_message;

    bool send(const nlohmann::json& message) override;
    // Keeps the text exactly as the sender wrote it.
    bool send_text(std::string_view compact_json) override;

    [[nodiscard]] std::vector<nlohmann::json> messages() const;
    // Each message as compact JSON, byte for byte as it was sent.
    [[nodiscard]] std::vector<std::string> texts() const;
    // The `message` of every "log" event, in order.
    [[nodiscard]] std::vector<std::string> log_messages() const;
    // Blocks until some message kept so far satisfies `matches`; false when none had after `limit`.
    [[nodiscard]] bool wait_for(const std::function<bool(const nlohmann::json&)>& matches,
                                std::chrono::seconds limit = std::chrono::seconds(60));

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    void keep(std::string text, const nlohmann::json& message);

    std::vector<std::string> texts_;
};

// True for a "log" event with this message.
[[nodiscard]] bool is_log(const nlohmann::json& message, const std::string& text);

}  // namespace larkspire::testing
