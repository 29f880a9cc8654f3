// The application as the dispatcher sees it, for tests: fixed folders on a scratch folder, an
// opener that records what it was asked, a real state store, and channels that record messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_call.h"

namespace larkspire::testing {

// What a call was answered with, filled from whichever thread answers.
class CallAnswer {
public:
    enum class Kind { Value, JsonText, Error };

    void set(Kind kind, nlohmann::json value, std::string text);
    void mark_dropped();

    // Blocks until the call has been answered and its responder dropped (the task has let go);
    // false when that had not happened after `limit`.
    [[nodiscard]] bool wait_until_dropped(std::chrono::seconds limit = std::chrono::seconds(120));

    bool answered() const;
    int answer_count() const;
    Kind kind() const;
    // The value sent (for Value), parsed from the text (for JsonText).
    nlohmann::json value() const;
    // The JSON text as sent (JsonText) or the error text (Error).
    std::string text() const;
    std::thread::id answering_thread() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int answers_ = 0;
    bool dropped_ = false;
    Kind kind_ = Kind::Value;
    nlohmann::json value_;
    std::string text_;
    std::thread::id thread_;
};

class RecordingResponder final : public shell::Responder {
public:
    explicit RecordingResponder(std::shared_ptr<CallAnswer> answer) : answer_(std::move(answer)) {}
    ~RecordingResponder() override { answer_->mark_dropped(); }
    void resolve(nlohmann::json value) override;
    void resolve_json_text(std::string json_text) override;
    void reject(std::string text) override;

private:
    std::shared_ptr<CallAnswer> answer_;
};

class FakeOpener final : public platform::Opener {
public:
    bool succeeds = true;
    std::vector<std::filesystem::path> opened;
    std::vector<std::filesystem::path> shown;
    bool open_with_default_program(const std::filesystem::path& path) override;
    bool show_in_folder(const std::filesystem::path& path) override;
};

// Messages of one channel; safe to read once the call has been answered.
struct ChannelRecord {
    std::mutex mutex;
    std::vector<nlohmann::json> messages;
};

class FakeApp final : public shell::AppHandle {
public:
    enum class States { Placed, Missing };
    explicit FakeApp(platform::FixedFolders folders, States states = States::Placed);

    platform::FixedFolders fixed_folders;
    FakeOpener fake_opener;
    shell::StateStore store;
    // By the number in {"__channel": N}.
    std::map<long long, std::shared_ptr<ChannelRecord>> channels;
    // The page the calls come from; a test ends it as a window's page ends.
    std::shared_ptr<shell::PageLife> page = std::make_shared<shell::PageLife>();

    const platform::AppFolders& folders() const override { return fixed_folders; }
    platform::Opener& opener() override { return fake_opener; }
    const shell::StateStore& state() const override { return store; }
    Read<std::unique_ptr<ProgressSink>> channel(const nlohmann::json& reference) override;
    shell::PageWatch watch_page_end(std::function<void()> on_end) override {
        return page->watch_end(std::move(on_end));
    }

private:
    std::mutex channels_mutex_;
};

// A call of `command` with `arguments`, answered into the returned record.
struct TestCall {
    shell::CommandCall call;
    std::shared_ptr<CallAnswer> answer;
};
[[nodiscard]] TestCall make_call(shell::AppHandle& app, std::string command, CommandArguments arguments);

}  // namespace larkspire::testing
