#include "runner/output_watch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "runner/run_events.h"

namespace larkspire::runner {

namespace {

enum class Next { Line, End, Cancel };

// One read takes up to this much: a fast writer's output is handled in a few large pieces rather
// than many small ones, each of which costs a wake-up.
constexpr std::size_t read_size = std::size_t{256} << 10;
// After a read that brought less than a sixteenth of what the pipe holds (at least 1 KiB), the
// loop lets the output gather for `gather_time` before it waits again, so that neither a writer
// that flushes every line nor one that writes in small blocks wakes it for every write, while the
// writer still has room for the pause (a 1 MiB pipe takes 2 ms of 480 MB/s). The events read so
// far are handed on before the pause, so a slow writer's line is not held back by it; the signal
// is looked at after it, so a cancellation waits that long at most.
constexpr std::size_t pipe_share_for_a_pause = 16;
constexpr std::size_t least_small_read = 1024;
constexpr std::chrono::milliseconds gather_time{2};
// The events of a read are handed on once they hold this much.
constexpr std::size_t forward_size = std::size_t{64} << 10;

// The run's events on their way to the sink: written into one batch while buffered output is
// handled, and handed over in one go before the loop waits for more. "done" events are kept back.
class EventForwarder {
public:
    explicit EventForwarder(ProgressSink& sink) : sink_(sink) {}

    void handle_line(std::string_view line, WatchResult& result) {
        switch (append_event_of_line(line, scratch_, reader_, batch_.text())) {
            case LineEvent::Skipped:
                return;
            case LineEvent::Event:
                batch_.end_message();
                // A large read goes on in pieces, so the page can start on the first while the
                // rest is being read.
                if (batch_.texts().size() >= forward_size) forward();
                return;
            case LineEvent::DoneEvent:
                result.done_event = nlohmann::json::parse(batch_.unended(), nullptr, /*allow_exceptions=*/false);
                batch_.drop_unended();
                return;
        }
    }

    // A failed send is ignored.
    void forward() {
        if (batch_.empty()) return;
        (void)sink_.send_batch(batch_);
        batch_.clear();
    }

private:
    ProgressSink& sink_;
    EventReader reader_;
    MessageBatch batch_;
    std::string scratch_;
};

// A buffered reader over the pipe that hands out whole lines, however long. A line that lies whole
// in the buffer is handed out where it lies; one that spans reads is put together in `carried_`. A
// line handed out stays valid until the next call.
class LineReader {
public:
    explicit LineReader(platform::PipeReader& pipe)
        : pipe_(pipe),
          buffer_(new char[read_size]),
          small_read_(std::max(pipe.capacity() / pipe_share_for_a_pause, least_small_read)) {}

    // The next line of what is still to come once the signal is no longer watched (the child's tree
    // is being ended, or has ended): the output's end, or the child's exit with nothing left to
    // read, ends it (a process outside the tree may still hold the output open).
    Next read_line_until_exit(std::string_view& line, const platform::ChildProcess& child, EventForwarder& events) {
        release_line();
        for (;;) {
            if (take_line(line)) return Next::Line;
            events.forward();
            const platform::Readiness ready = platform::wait_for_output_or_event(pipe_, nullptr, &child);
            if (!ready.output) return Next::End;
            if (auto end = fill()) return last_line(*end, line);
        }
    }

    // The next line or the signal, whichever is ready first. When both are, a fair coin decides,
    // so a stream of output cannot starve a cancellation, nor the other way round.
    Next read_line_or_cancel(std::string_view& line, const CancelReceiver& cancel, std::minstd_rand& random,
                             EventForwarder& events) {
        release_line();
        for (;;) {
            if (line_ready()) {
                if (cancel.has_fired() && coin(random)) return Next::Cancel;
                (void)take_line(line);
                return Next::Line;
            }
            keep_partial_line();
            events.forward();
            if (last_read_size_ < small_read_ && !cancel.has_fired()) std::this_thread::sleep_for(gather_time);
            const platform::Readiness ready = platform::wait_for_output_or_event(pipe_, &cancel.wake_event());
            if (ready.event && (!ready.output || coin(random))) return Next::Cancel;
            if (auto end = fill()) return last_line(*end, line);
        }
    }

    // Bytes of a line cut short by a cancellation are dropped.
    void drop_partial_line() {
        carried_.clear();
        carried_taken_ = false;
    }

private:
    static bool coin(std::minstd_rand& random) { return ((random() >> 15) & 1U) != 0; }

    // The line handed out last is done with.
    void release_line() {
        if (carried_taken_) drop_partial_line();
    }

    // Whether a whole line is buffered; finds its end for `take_line`.
    bool line_ready() {
        if (feed_ == nullptr && begin_ < end_)
            feed_ = static_cast<const char*>(std::memchr(at(begin_), '\n', end_ - begin_));
        return feed_ != nullptr;
    }

    // Hands out the next whole line, if one is buffered.
    bool take_line(std::string_view& line) {
        if (!line_ready()) {
            keep_partial_line();
            return false;
        }
        const char* start = at(begin_);
        const auto count = static_cast<std::size_t>(feed_ - start + 1);
        begin_ += count;
        feed_ = nullptr;
        if (carried_.empty()) {
            line = std::string_view(start, count);
        } else {
            carried_.append(start, count);
            line = carried_;
            carried_taken_ = true;
        }
        return true;
    }

    // Moves the start of a line that has not ended yet out of the buffer, so the next read can fill it.
    void keep_partial_line() {
        carried_.append(at(begin_), end_ - begin_);
        begin_ = end_;
    }

    // At the end of the output, what has been carried is the last line.
    Next last_line(Next end, std::string_view& line) {
        if (end != Next::Line || carried_.empty()) return Next::End;
        line = carried_;
        carried_taken_ = true;
        return Next::Line;
    }

    const char* at(std::size_t offset) const { return buffer_.get() + offset; }

    // Reads once into the empty buffer. Empty when bytes arrived; Line at the end of the output
    // (what has been carried is the last line); End when the read failed.
    std::optional<Next> fill() {
        begin_ = end_ = 0;
        feed_ = nullptr;
        auto count = pipe_.read(std::as_writable_bytes(std::span(buffer_.get(), read_size)));
        if (!count) return Next::End;
        if (*count == 0) return Next::Line;
        end_ = last_read_size_ = *count;
        return std::nullopt;
    }

    platform::PipeReader& pipe_;
    std::unique_ptr<char[]> buffer_;
    const std::size_t small_read_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    const char* feed_ = nullptr;  // the end of the buffered line at `begin_`, once found
    std::size_t last_read_size_ = read_size;
    std::string carried_;
    bool carried_taken_ = false;  // `carried_` has been handed out as a line
};

}  // namespace

WatchResult watch_output(platform::ChildProcess& child, const CancelReceiver& cancel, ProgressSink& on_event) {
    WatchResult result;
    LineReader reader(child.standard_output());
    // The coin only has to be fair, not secret; a clock seed cannot fail.
    std::minstd_rand random(
        static_cast<std::uint_fast32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    EventForwarder events(on_event);
    // A cancel that comes once the automation has exited has nothing left to end: the run has
    // finished and keeps its own outcome.
    bool cancel_watched = true;
    for (;;) {
        std::string_view line;
        const Next next = cancel_watched ? reader.read_line_or_cancel(line, cancel, random, events)
                                         : reader.read_line_until_exit(line, child, events);
        if (next == Next::End) break;
        if (next == Next::Cancel) {
            cancel_watched = false;
            if (!child.is_running()) continue;
            result.cancelled = true;
            reader.drop_partial_line();
            events.forward();
            child.terminate();
            continue;
        }
        events.handle_line(line, result);
    }
    events.forward();
    // An automation may close its output and go on running: the signal is still watched until it
    // exits. When both are ready, the exit wins.
    if (cancel_watched) {
        const platform::Readiness ready = platform::wait_for_exit_or_event(child, &cancel.wake_event());
        if (ready.event && !ready.exited) {
            result.cancelled = true;
            child.terminate();
        }
    }
    return result;
}

}  // namespace larkspire::runner
