/*
 * Stores each sent message as compact text under a mutex and wakes waiters through a condition
 * variable. messages, log_messages and wait_for parse the stored texts again each time they are
 * asked. send and send_text always return true, so a run never sees this sink refuse a message.
 */
#include "runner/support/recording_sink.h"

namespace larkspire::testing {

bool RecordingSink::send(const nlohmann::json& message) {
    keep(message.dump(), message);
    return true;
}

bool RecordingSink::send_text(std::string_view compact_json) {
    // The text is kept exactly as given but is parsed once for on_message; invalid JSON throws
    // here, before anything is kept.
    keep(std::string(compact_json), nlohmann::json::parse(compact_json));
    return true;
}

void RecordingSink::keep(std::string text, const nlohmann::json& message) {
    {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
    }
    // Notifies only after the lock is released, and on_message also runs unlocked, so a callback
    // may call texts or messages without deadlocking on the same mutex.
    arrived_.notify_all();
    if (on_message) on_message(message);
}

std::vector<nlohmann::json> RecordingSink::messages() const {
    std::vector<nlohmann::json> messages;
    // texts() copies the list under the lock, so the parsing here happens outside it.
    for (const auto& text : texts()) messages.push_back(nlohmann::json::parse(text));
    return messages;
}

std::vector<std::string> RecordingSink::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

std::vector<std::string> RecordingSink::log_messages() const {
    std::vector<std::string> logs;
    for (const auto& message : messages()) {
        if (message.is_object() && message.value("event", "") == "log") logs.push_back(message.value("message", ""));
    }
    return logs;
}

bool RecordingSink::wait_for(const std::function<bool(const nlohmann::json&)>& matches, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate runs with the lock held and rescans every kept message after each wakeup, so a
    // match kept before the call returns at once.
    return arrived_.wait_for(lock, limit, [&] {
        for (const auto& text : texts_) {
            if (matches(nlohmann::json::parse(text))) return true;
        }
        return false;
    });
}

bool is_log(const nlohmann::json& message, const std::string& text) {
    return message.is_object() && message.value("event", "") == "log" && message.value("message", "") == text;
}

}  // namespace larkspire::testing
