#include "shell/channels.h"

#include <algorithm>
#include <charconv>

#include "common/byte_scan.h"
#include "shell/main_thread.h"

namespace larkspire::shell {

namespace {

// A delivery script carries its batch as the JSON text of a string literal, which the page reads
// with JSON.parse: WebKit parses that far faster than the same batch as an array literal.
constexpr std::string_view script_start = "window.__shellChannels && window.__shellChannels('[";
constexpr std::string_view script_end = "]');";
constexpr char hex_digits[] = "0123456789abcdef";

void append_number(std::string& out, std::uint64_t number) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// Appends JSON text as the characters of a single-quoted script string literal.
void append_literal_characters(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = find_quote_backslash_or_control(text, start, '\'');
        out.append(text.data() + start, at - start);
        if (at == text.size()) return;
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\'' || byte == '\\') {
            out += '\\';
            out += text[at];
        } else {
            out += "\\x";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0x0F];
        }
        start = at + 1;
    }
}

}  // namespace

// One page channel; the hub may go before it, so it holds the hub weakly. Its running index is
// only read and advanced under the hub's lock, so indices follow queue order.
class PageChannel final : public ProgressSink {
public:
    PageChannel(std::weak_ptr<ChannelHub> hub, std::uint64_t id, std::uint64_t generation)
        : hub_(std::move(hub)), id_(id), generation_(generation) {}

    ~PageChannel() override {
        if (auto hub = hub_.lock()) (void)hub->enqueue_end(generation_, id_, next_index_);
    }

    bool send(const nlohmann::json& message) override {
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

std::unique_ptr<ProgressSink> ChannelHub::open(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return std::make_unique<PageChannel>(weak_from_this(), id, generation_);
}

bool ChannelHub::wait_for_room(std::unique_lock<std::mutex>& lock, std::uint64_t generation) {
    if (std::this_thread::get_id() != main_thread_) {
        room_.wait(lock, [&] { return closed_ || generation != generation_ || held_bytes_ < queue_limit_; });
    }
    return !closed_ && generation == generation_;
}

template <class WriteEntry>
bool ChannelHub::append_entry(std::uint64_t generation, WriteEntry&& write_entry) {
    std::unique_lock lock(mutex_);
    if (!wait_for_room(lock, generation)) return false;
    const std::size_t before = open_script_.size();
    if (open_script_.empty()) {
        if (!spare_scripts_.empty()) {
            open_script_ = std::move(spare_scripts_.back());
            spare_scripts_.pop_back();
        }
        open_script_ += script_start;
    } else {
        open_script_ += ',';
    }
    write_entry(open_script_);
    held_bytes_ += open_script_.size() - before;
    peak_held_bytes_ = std::max(peak_held_bytes_, held_bytes_);
    if (open_script_.size() >= script_size) {
        seal_open_script();
        schedule_pump();
    } else if (scripts_in_page_ == 0) {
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
            append_literal_characters(out, messages.message(i));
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

void ChannelHub::seal_open_script() {
    if (open_script_.empty()) return;
    open_script_ += script_end;
    held_bytes_ += script_end.size();
    peak_held_bytes_ = std::max(peak_held_bytes_, held_bytes_);
    sealed_scripts_.push_back(std::move(open_script_));
    open_script_ = std::string();
}

void ChannelHub::schedule_pump() {
    if (pump_scheduled_) return;
    pump_scheduled_ = true;
    defer_on_main([weak = weak_from_this()] {
        if (auto hub = weak.lock()) hub->pump(/*all=*/false);
    });
}

void ChannelHub::pump(bool all) {
    std::vector<std::string> sending;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        pump_scheduled_ = false;
        if (closed_) return;
        if (all || scripts_in_page_ == 0) seal_open_script();
        sending.swap(sealed_scripts_);
        scripts_in_page_ += sending.size();
        generation = generation_;
    }
    for (std::string& script : sending) {
        evaluate_(script, [weak = weak_from_this(), generation, size = script.size()] {
            if (auto hub = weak.lock()) hub->script_done(generation, size);
        });
    }
    std::lock_guard lock(mutex_);
    for (std::string& script : sending) {
        if (spare_scripts_.size() >= 2) break;
        script.clear();
        spare_scripts_.push_back(std::move(script));
    }
}

void ChannelHub::script_done(std::uint64_t generation, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (closed_ || generation != generation_) return;
    held_bytes_ -= size;
    --scripts_in_page_;
    room_.notify_all();
    if (scripts_in_page_ == 0 && !open_script_.empty()) schedule_pump();
}

void ChannelHub::forget_queue() {
    open_script_.clear();
    sealed_scripts_.clear();
    held_bytes_ = 0;
    scripts_in_page_ = 0;
    room_.notify_all();
}

void ChannelHub::page_changed() {
    std::lock_guard lock(mutex_);
    ++generation_;
    forget_queue();
}

void ChannelHub::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    forget_queue();
}

void ChannelHub::flush() { pump(/*all=*/true); }

std::size_t ChannelHub::peak_held_bytes() {
    std::lock_guard lock(mutex_);
    return peak_held_bytes_;
}

std::string ChannelHub::batch_of_script(std::string_view script) {
    if (!script.starts_with(script_start) || !script.ends_with(script_end)) return {};
    // The literal starts at the bracket that `script_start` ends with and ends before `script_end`.
    const std::string_view literal =
        script.substr(script_start.size() - 1, script.size() - script_start.size() - script_end.size() + 2);
    std::string batch;
    for (std::size_t at = 0; at < literal.size(); ++at) {
        if (literal[at] != '\\' || at + 1 == literal.size()) {
            batch += literal[at];
        } else if (literal[at + 1] == 'x' && at + 3 < literal.size()) {
            batch += static_cast<char>(std::stoi(std::string(literal.substr(at + 2, 2)), nullptr, 16));
            at += 3;
        } else {
            batch += literal[++at];
        }
    }
    return batch;
}

}  // namespace larkspire::shell
