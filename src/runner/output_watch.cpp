#include "runner/output_watch.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "runner/run_events.h"

namespace larkspire::runner {

namespace {

enum class Next { Line, End, Cancel };

// A buffered reader over the pipe that hands out whole lines, however long.
class LineReader {
public:
    explicit LineReader(platform::PipeReader& pipe) : pipe_(pipe) {}

    // The next line of what is still to come once the child's tree is being ended: the output's end,
    // or the child's exit with nothing left to read, ends it (a process outside the tree may still
    // hold the output open).
    Next read_line_until_exit(std::string& line, const platform::ChildProcess& child) {
        for (;;) {
            if (take_buffered(line)) return Next::Line;
            const platform::Readiness ready = platform::wait_for_output_or_event(pipe_, nullptr, &child);
            if (!ready.output) return Next::End;
            if (auto end = fill()) return *end == Next::Line && !line.empty() ? Next::Line : Next::End;
        }
    }

    // The next line or the signal, whichever is ready first. When both are, a fair coin decides,
    // so a stream of output cannot starve a cancellation, nor the other way round.
    Next read_line_or_cancel(std::string& line, const CancelReceiver& cancel, std::minstd_rand& random) {
        for (;;) {
            if (buffered_line_complete()) {
                if (cancel.has_fired() && coin(random)) return Next::Cancel;
                take_buffered(line);
                return Next::Line;
            }
            take_buffered(line);
            const platform::Readiness ready = platform::wait_for_output_or_event(pipe_, &cancel.wake_event());
            if (ready.event && (!ready.output || coin(random))) return Next::Cancel;
            if (auto end = fill()) return *end == Next::Line && !line.empty() ? Next::Line : Next::End;
        }
    }

private:
    static bool coin(std::minstd_rand& random) { return ((random() >> 15) & 1U) != 0; }

    bool buffered_line_complete() const {
        return begin_ < end_ && std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr;
    }

    // Moves buffered bytes into `line` up to and including the next line feed; true when one was found.
    bool take_buffered(std::string& line) {
        if (begin_ == end_) return false;
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const void* feed = std::memchr(start, '\n', available);
        const std::size_t count = feed ? static_cast<const char*>(feed) - start + 1 : available;
        line.append(start, count);
        begin_ += count;
        return feed != nullptr;
    }

    // Reads once into the empty buffer. Empty when bytes arrived; Line at the end of the output
    // (what is in the line buffer is the last line); End when the read failed.
    std::optional<Next> fill() {
        begin_ = end_ = 0;
        auto count = pipe_.read(std::as_writable_bytes(std::span(buffer_)));
        if (!count) return Next::End;
        if (*count == 0) return Next::Line;
        end_ = *count;
        return std::nullopt;
    }

    platform::PipeReader& pipe_;
    std::array<char, 8192> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

void handle_line(std::string& line, WatchResult& result, ProgressSink& on_event) {
    std::optional<EventText> event = event_of_line(line);
    if (!event) return;
    if (event->is_done) {
        result.done_event = nlohmann::json::parse(event->compact, nullptr, /*allow_exceptions=*/false);
        return;
    }
    (void)on_event.send_text(event->compact);
}

}  // namespace

WatchResult watch_output(platform::ChildProcess& child, const CancelReceiver& cancel, ProgressSink& on_event) {
    WatchResult result;
    LineReader reader(child.standard_output());
    // The coin only has to be fair, not secret; a clock seed cannot fail.
    std::minstd_rand random(
        static_cast<std::uint_fast32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string line;
    for (;;) {
        // Bytes of a line cut short by a cancellation are dropped here.
        line.clear();
        const Next next = result.cancelled ? reader.read_line_until_exit(line, child)
                                           : reader.read_line_or_cancel(line, cancel, random);
        if (next == Next::End) break;
        if (next == Next::Cancel) {
            result.cancelled = true;
            child.terminate();
            continue;
        }
        handle_line(line, result, on_event);
    }
    // An automation may close its output and go on running: the signal is still watched until it exits.
    if (!result.cancelled && platform::wait_for_exit_or_event(child, &cancel.wake_event()).event) {
        result.cancelled = true;
        child.terminate();
    }
    return result;
}

}  // namespace larkspire::runner
