#include "runner/support/recording_sink.h"

namespace larkspire::testing {

bool RecordingSink::send(const nlohmann::json& message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    arrived_.notify_all();
    if (on_message) on_message(message);
    return true;
}

std::vector<nlohmann::json> RecordingSink::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> RecordingSink::texts() const {
    std::vector<std::string> texts;
    for (const auto& message : messages()) texts.push_back(message.dump());
    return texts;
}

std::vector<std::string> RecordingSink::log_messages() const {
    std::vector<std::string> logs;
    for (const auto& message : messages()) {
        if (message.is_object() && message.value("event", "") == "log") logs.push_back(message.value("message", ""));
    }
    return logs;
}

void RecordingSink::wait_for(const std::function<bool(const nlohmann::json&)>& matches) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] {
        for (const auto& message : messages_) {
            if (matches(message)) return true;
        }
        return false;
    });
}

bool is_log(const nlohmann::json& message, const std::string& text) {
    return message.is_object() && message.value("event", "") == "log" && message.value("message", "") == text;
}

}  // namespace larkspire::testing
