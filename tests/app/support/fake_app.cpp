/*
 * Test doubles through which a command call's outcome reaches a test. make_call pairs a
 * CommandCall with a RecordingResponder, which writes each resolve or reject into a shared
 * CallAnswer. The responder's destructor marks that answer dropped, and wait_until_dropped blocks
 * until then. CallAnswer guards every field with one mutex and wakes waiters on each change, so a
 * task thread can answer while the test thread reads. FakeApp hands out channels that append
 * messages to one ChannelRecord per channel number.
 */
#include "fake_app.h"

#include "packages/install_lock.h"
#include "runner/running.h"

namespace larkspire::testing {

void CallAnswer::set(Kind kind, nlohmann::json value, std::string text) {
    std::lock_guard lock(mutex_);
    // Every set counts. A resolve followed by a reject gives answer_count 2, while kind, value and
    // text keep only the last answer.
    ++answers_;
    kind_ = kind;
    value_ = std::move(value);
    text_ = std::move(text);
    // Records the thread of the latest answer, which answering_thread returns.
    thread_ = std::this_thread::get_id();
    changed_.notify_all();
}

void CallAnswer::mark_dropped() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    changed_.notify_all();
}

bool CallAnswer::wait_until_dropped(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate form returns true at once if the responder was already dropped, and false if
    // `limit` passes first.
    return changed_.wait_for(lock, limit, [this] { return dropped_; });
}

bool CallAnswer::answered() const {
    std::lock_guard lock(mutex_);
    return answers_ > 0;
}

int CallAnswer::answer_count() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

CallAnswer::Kind CallAnswer::kind() const {
    std::lock_guard lock(mutex_);
    return kind_;
}

nlohmann::json CallAnswer::value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

std::string CallAnswer::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::thread::id CallAnswer::answering_thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
}

void RecordingResponder::resolve(nlohmann::json value) { answer_->set(CallAnswer::Kind::Value, std::move(value), ""); }

void RecordingResponder::resolve_json_text(std::string json_text) {
    // Parsing comes first: if the text is not valid JSON, nlohmann's parse throws and nothing is
    // recorded.
    auto parsed = nlohmann::json::parse(json_text);
    answer_->set(CallAnswer::Kind::JsonText, std::move(parsed), std::move(json_text));
}

// A rejection stores a null value and keeps only the error text.
void RecordingResponder::reject(std::string text) { answer_->set(CallAnswer::Kind::Error, nullptr, std::move(text)); }

bool FakeOpener::open_with_default_program(const std::filesystem::path& path) {
    opened.push_back(path);
    return succeeds;
}

bool FakeOpener::show_in_folder(const std::filesystem::path& path) {
    shown.push_back(path);
    return succeeds;
}

namespace {
class RecordingChannel final : public ProgressSink {
public:
    explicit RecordingChannel(std::shared_ptr<ChannelRecord> record) : record_(std::move(record)) {}
    // Returns true unconditionally, so a sender never sees this channel as closed.
    bool send(const nlohmann::json& message) override {
        std::lock_guard lock(record_->mutex);
        record_->messages.push_back(message);
        return true;
    }

private:
    std::shared_ptr<ChannelRecord> record_;
};
}  // namespace

FakeApp::FakeApp(platform::FixedFolders folders, States states) : fixed_folders(std::move(folders)) {
    // Placed puts an install lock and a running state into the store. Missing leaves the store
    // empty, so tests can reach commands that find no state.
    if (states == States::Placed) {
        store.manage(std::make_shared<packages::InstallLock>());
        store.manage(std::make_shared<runner::Running>());
    }
}

Read<std::unique_ptr<ProgressSink>> FakeApp::channel(const nlohmann::json& reference) {
    // Accepts only {"__channel": <integer>}. For example, {"__channel": 3} maps to channels[3],
    // while {"__channel": "3"} or [3] gets the invalid_type refusal.
    auto id = reference.is_object() ? reference.find("__channel") : reference.end();
    if (!reference.is_object() || id == reference.end() || !id->is_number_integer()) {
        return std::unexpected(invalid_type(reference, "a channel reference"));
    }
    std::lock_guard lock(channels_mutex_);
    // The same number reuses its record, so two channels made from one reference append into one
    // message list. The lock guards the map against calls from task threads.
    auto& record = channels[id->get<long long>()];
    if (!record) record = std::make_shared<ChannelRecord>();
    return std::make_unique<RecordingChannel>(record);
}

TestCall make_call(shell::AppHandle& app, std::string command, CommandArguments arguments) {
    auto answer = std::make_shared<CallAnswer>();
    shell::CommandCall call{std::move(command), std::move(arguments), &app,
                            std::make_unique<RecordingResponder>(answer)};
    return TestCall{std::move(call), answer};
}

}  // namespace larkspire::testing
