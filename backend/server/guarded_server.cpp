/*
 * Reads each request of a kept-alive connection off the socket before the HTTP library parses it,
 * under time, size and line-count limits. `process_and_close_socket` loops over the requests, and
 * one pending buffer carries bytes across them. `RequestReader` takes the headers, consumes
 * Content-Length, Transfer-Encoding and Expect, decodes a chunked body and rebuilds the request
 * with a single Content-Length. `RequestStream` then feeds that text to `process_request` and
 * writes answers straight to the socket. A refusal is answered by `answer_refusal`, which reads
 * part of what the client is still sending, and the connection ends. `GrowingThreadPool` runs the
 * jobs and starts workers under one mutex.
 */
#include "guarded_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <expected>

namespace larkspire::backend {

namespace {

using Clock = std::chrono::steady_clock;

// Why a request is not handed on: the status to answer (0: none, the client has gone) and how
// many more of its bytes to read so that the client, still sending, sees the answer.
struct Refusal {
    int status = 0;
    std::string message;
    // Counts every byte read after the refusal, including those already pending when it is
    // answered.
    std::size_t drain = 0;
};

// Data can also mean that poll was interrupted and nothing was appended; every caller loops and
// checks again.
enum class Arrival { Data, Closed, TimedOut };

// Waits until `deadline` for bytes and appends what came.
Arrival receive(int socket, std::string& pending, Clock::time_point deadline) {
    // Rounds up, so a deadline 0.4 ms away still waits 1 ms instead of timing out early; the cap
    // keeps the value within poll's int argument.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Arrival::TimedOut;
    pollfd watch{socket, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready == 0) return Arrival::TimedOut;
    // EINTR is reported as Data with nothing appended, so the caller's loop polls again.
    if (ready < 0) return errno == EINTR ? Arrival::Data : Arrival::Closed;
    // One call appends at most 16 KiB, so pending can pass a size limit by less than that before
    // the caller's next check.
    char buffer[16 * 1024];
    const auto received = ::recv(socket, buffer, sizeof buffer, 0);
    // recv returns 0 on an orderly close and a negative value on error; both end the request as
    // Closed.
    if (received <= 0) return Arrival::Closed;
    pending.append(buffer, static_cast<std::size_t>(received));
    return Arrival::Data;
}

// Each send first waits up to `write_seconds` for the socket to be writable, and a partial send
// advances the view. MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
// Returns false on a wait timeout or a send error.
bool send_all(int socket, std::string_view bytes, int write_seconds) {
    while (!bytes.empty()) {
        pollfd watch{socket, POLLOUT, 0};
        if (::poll(&watch, 1, write_seconds * 1000) <= 0) return false;
        const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Any other status, 400 included, gets "Bad Request".
std::string_view reason_of(int status) {
    switch (status) {
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Bad Request";
    }
}

// The first line's method and path without its query (it may carry a signed token), for the log.
std::string logged_request(std::string_view pending) {
    // The line is cut at its CRLF or at 256 bytes, whichever comes first; with no CRLF, find gives
    // npos and min gives 256. Example: "GET /files/a?token=x HTTP/1.1" logs as "GET /files/a", and
    // a line without a space logs as "- -".
    const auto line = pending.substr(0, std::min<std::size_t>(pending.find("\r\n"), 256));
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return "- -";
    const auto target = line.substr(space + 1);
    return std::string(line.substr(0, space)) + " " + std::string(target.substr(0, target.find_first_of(" ?")));
}

// Answers with a JSON body, closes the exchange with Connection: close, and logs the request and
// status to stderr. It then reads and discards input until `drain` bytes have been counted, the
// client closes, or `write_seconds` pass without data. Example: a 413 for an announced 10 MiB body
// with `longest_drain` at 8 MiB reads at most 8 MiB.
void answer_refusal(int socket, const Refusal& refusal, std::string& pending, std::string_view request,
                    int write_seconds) {
    if (refusal.status == 0) return;
    const auto body = nlohmann::json{{"message", refusal.message}, {"hint", ""}}.dump();
    const auto answer =
        "HTTP/1.1 " + std::to_string(refusal.status) + " " + std::string(reason_of(refusal.status)) +
        "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + body;
    std::fprintf(stderr, "%.*s %d\n", static_cast<int>(request.size()), request.data(), refusal.status);
    if (!send_all(socket, answer, write_seconds)) return;
    // Bytes already pending were read from the client, so they count toward the drain.
    std::size_t drained = pending.size();
    pending.clear();
    while (drained < refusal.drain &&
           receive(socket, pending, Clock::now() + std::chrono::seconds(write_seconds)) == Arrival::Data) {
        drained += pending.size();
        pending.clear();
    }
}

std::string lowered(std::string_view text) {
    std::string out(text);
    // Goes through unsigned char so bytes above 127 do not give tolower a negative value.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips only spaces and tabs, the whitespace HTTP allows around header values.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

template <class Number>
std::optional<Number> parse_number(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Only text that parses whole is accepted: "12a", a leading sign or space, empty text and a
    // value too large for Number all give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads one request body or line at a time from the socket, within the limits.
class RequestReader {
public:
    // Holds references to the connection's pending buffer and limits, so it must not outlive them.
    // Bytes read past this request stay in `pending` for the next one.
    RequestReader(int socket, std::string& pending, const ConnectionLimits& limits, int read_seconds)
        : socket_(socket), pending_(pending), limits_(limits), read_seconds_(read_seconds) {}

    // The request as the library is to read it: headers, and a body only with its Content-Length.
    std::expected<std::string, Refusal> read() {
        // One deadline covers all the headers, so a client trickling bytes cannot extend it.
        const auto deadline = Clock::now() + std::chrono::seconds(limits_.header_seconds);
        std::size_t end = 0;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            // Checked before each wait, so a header block without an end is refused once it passes
            // the limit.
            if (pending_.size() > limits_.largest_header) return too_large_headers();
            switch (receive(socket_, pending_, deadline)) {
                case Arrival::Data:
                    break;
                case Arrival::Closed:
                    // A client that has gone gets no answer (status 0).
                    return std::unexpected(Refusal{});
                case Arrival::TimedOut:
                    return std::unexpected(Refusal{408, "The request's headers came too slowly", 0});
            }
        }
        // `head_` keeps the request line and each header line with its CRLF, without the blank
        // line; the erase also removes the blank line from pending.
        head_ = pending_.substr(0, end + 2);
        pending_.erase(0, end + 4);
        // The +2 counts the blank line's CRLF. Example: with a limit of 32768, a head of 32767
        // bytes makes 32769 and is refused.
        if (head_.size() + 2 > limits_.largest_header) return too_large_headers();
        const std::string& head = head_;

        // `head_` always ends in CRLF, so each find in this loop succeeds; the request line is
        // copied unchanged and the scan starts at the second line.
        std::size_t line_start = head.find("\r\n") + 2;
        std::string kept = head.substr(0, line_start);
        std::optional<std::string> length;
        std::optional<std::string> coding;
        bool expects_continue = false;
        std::size_t lines = 0;
        while (line_start < head.size()) {
            const auto line_end = head.find("\r\n", line_start);
            const std::string_view line(head.data() + line_start, line_end - line_start);
            line_start = line_end + 2;
            // Dropped headers count toward the line limit too.
            if (++lines > limits_.most_header_lines) return too_large_headers();
            const auto colon = line.find(':');
            const auto name = lowered(trimmed(line.substr(0, colon)));
            const auto value = colon == std::string_view::npos ? std::string_view() : trimmed(line.substr(colon + 1));
            // Transfer-Encoding, Content-Length and a 100-continue Expect are not copied into
            // `kept`, so the library never sees the client's framing. A later Transfer-Encoding
            // line replaces an earlier one.
            if (name == "transfer-encoding") {
                coding = lowered(value);
            } else if (name == "content-length") {
                // A repeat with the same text is accepted, but "5" and "05" are refused.
                if (length && *length != value) return bad("The request has two Content-Length headers");
                length = std::string(value);
            } else if (name == "expect" && lowered(value) == "100-continue") {
                expects_continue = true;
            } else {
                kept += std::string(line) + "\r\n";
            }
        }
        // Each framing would end the body at a different place, so a request carrying both is
        // refused.
        if (coding && length) return bad("The request has both Content-Length and Transfer-Encoding");
        // The whole lowered value must be "chunked"; "gzip, chunked" is refused.
        if (coding && *coding != "chunked") return bad("The only transfer coding served is chunked");
        std::optional<std::size_t> size;
        if (length) {
            size = parse_number<std::size_t>(*length, 10);
            if (!size) return bad("The Content-Length is not a number");
            if (*size > limits_.largest_body) return too_large_body(*size);
        }
        // 100 Continue is sent only after the size checks pass and only when a body is still to
        // come, so a refused client is never told to send it.
        if (expects_continue && (coding || size.value_or(0) > 0)) {
            if (!send_all(socket_, "HTTP/1.1 100 Continue\r\n\r\n", read_seconds_)) return std::unexpected(Refusal{});
        }
        std::string body;
        if (size) {
            // Only the announced bytes are taken; anything after them stays pending as the next
            // request.
            if (auto missing = await(*size)) return std::unexpected(*missing);
            body = pending_.substr(0, *size);
            pending_.erase(0, *size);
        } else if (coding) {
            auto decoded = read_chunked();
            if (!decoded) return std::unexpected(decoded.error());
            body = std::move(*decoded);
        }
        // A length is written whenever the client framed a body, even "Content-Length: 0". A
        // request with neither framing gets no length and an empty body.
        if (size || coding) kept += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // `kept` ends with the last header's CRLF, so this adds the blank line.
        return kept + "\r\n" + body;
    }

    // The request's method and path for the log, as far as they came.
    [[nodiscard]] std::string logged() const { return logged_request(head_.empty() ? pending_ : head_); }

private:
    // A malformed request is not drained.
    std::unexpected<Refusal> bad(std::string message) { return std::unexpected(Refusal{400, std::move(message), 0}); }
    std::unexpected<Refusal> too_large_headers() {
        // No size is known here, so the full `longest_drain` is allowed.
        return std::unexpected(Refusal{431, "The request's headers are too large", limits_.longest_drain});
    }
    std::unexpected<Refusal> too_large_body(std::size_t announced) {
        return std::unexpected(
            Refusal{413, "The request body is too large", std::min(announced, limits_.longest_drain)});
    }

    // Waits until `bytes` are pending; a read may wait `read_seconds`.
    std::optional<Refusal> await(std::size_t bytes) {
        while (pending_.size() < bytes) {
            switch (receive(socket_, pending_, Clock::now() + std::chrono::seconds(read_seconds_))) {
                case Arrival::Data:
                    break;
                case Arrival::Closed:
                    return Refusal{};
                case Arrival::TimedOut:
                    return Refusal{408, "The request body came too slowly", 0};
            }
        }
        return std::nullopt;
    }

    // One line of the chunked framing, without its CRLF.
    std::expected<std::string, Refusal> framing_line() {
        std::size_t end = 0;
        while ((end = pending_.find("\r\n")) == std::string::npos) {
            // Checked before each wait; `await(size + 1)` returns once at least one more byte has
            // come.
            if (pending_.size() > 1024) return bad("A chunk's framing line is too long");
            if (auto missing = await(pending_.size() + 1)) return std::unexpected(*missing);
        }
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        return line;
    }

    std::expected<std::string, Refusal> read_chunked() {
        std::string body;
        for (;;) {
            auto line = framing_line();
            if (!line) return std::unexpected(line.error());
            // Chunk extensions after ';' are ignored. At most 15 hex digits keeps a size below
            // 2^60, so adding it to the body's size cannot overflow. Example: "1a;name=x" gives
            // 26.
            const auto digits = trimmed(std::string_view(*line).substr(0, line->find(';')));
            const auto size = digits.size() <= 15 ? parse_number<std::size_t>(digits, 16) : std::nullopt;
            if (!size) return bad("A chunk's size is not a hexadecimal number");
            // A zero-size chunk ends the data; trailer lines follow.
            if (*size == 0) break;
            // Checked before waiting, so an oversized chunk is refused without reading it.
            if (body.size() + *size > limits_.largest_body) return too_large_body(limits_.longest_drain);
            // The +2 is the CRLF after the chunk's data, which must be present before it is
            // checked.
            if (auto missing = await(*size + 2)) return std::unexpected(*missing);
            if (pending_.compare(*size, 2, "\r\n") != 0) return bad("A chunk does not end with CRLF");
            body.append(pending_, 0, *size);
            pending_.erase(0, *size + 2);
        }
        // Trailer fields are read and dropped; they count toward the headers' limit.
        std::size_t trailers = 0;
        for (;;) {
            auto line = framing_line();
            if (!line) return std::unexpected(line.error());
            // An empty line ends the trailers and the body.
            if (line->empty()) return body;
            trailers += line->size() + 2;
            // Trailers have their own count, compared against the headers' limit.
            if (trailers > limits_.largest_header) return too_large_headers();
        }
    }

    int socket_;
    std::string& pending_;
    const ConnectionLimits& limits_;
    int read_seconds_;
    // Empty until the headers are complete; `logged` depends on that.
    std::string head_;
};

// One request as read above, for the library to parse, and the socket for its answer.
class RequestStream : public httplib::Stream {
public:
    RequestStream(int socket, std::string request, int write_seconds)
        : socket_(socket), request_(std::move(request)), write_seconds_(write_seconds) {}

    bool is_readable() const override { return offset_ < request_.size(); }
    bool is_writable() const override {
        pollfd watch{socket_, POLLOUT, 0};
        return ::poll(&watch, 1, write_seconds_ * 1000) > 0;
    }
    ssize_t read(char* destination, size_t size) override {
        // Returns 0 once the text is consumed, which ends the library's reading.
        const auto count = std::min(size, request_.size() - offset_);
        std::copy_n(request_.data() + offset_, count, destination);
        offset_ += count;
        return static_cast<ssize_t>(count);
    }
    ssize_t write(const char* source, size_t size) override {
        if (!is_writable()) return -1;
        // Returns what send returns: it may send fewer than `size` bytes, or -1.
        return ::send(socket_, source, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }
    socket_t socket() const override { return socket_; }

private:
    template <class Query>
    void address_of(Query query, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (query(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
            ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            port = ntohs(in->sin6_port);
        }
        ip = text;
    }

    int socket_;
    std::string request_;
    std::size_t offset_ = 0;
    int write_seconds_;
};

}  // namespace

bool GuardedServer::process_and_close_socket(socket_t socket) {
    std::string pending;
    // Timeouts are raised to at least one second so poll never gets 0, which would return at once.
    const int read_seconds = static_cast<int>(std::max<time_t>(read_timeout_sec_, 1));
    const int write_seconds = static_cast<int>(std::max<time_t>(write_timeout_sec_, 1));
    for (std::size_t served = 0; served < keep_alive_max_count_; ++served) {
        // Before a later request, it waits `keep_alive_timeout_sec_` for a first byte, but only if
        // nothing is already pending. Pipelined bytes skip the wait; a close or timeout ends the
        // connection without an answer.
        if (served > 0 && pending.empty() &&
            receive(socket, pending, Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_)) != Arrival::Data) {
            break;
        }
        RequestReader reader(socket, pending, limits_, read_seconds);
        auto request = reader.read();
        if (!request) {
            answer_refusal(socket, request.error(), pending, reader.logged(), write_seconds);
            break;
        }
        RequestStream stream(socket, std::move(*request), write_seconds);
        bool connection_closed = false;
        // On the last allowed request, the library is told to end the connection.
        const bool last = served + 1 == keep_alive_max_count_;
        if (!process_request(stream, last, connection_closed, nullptr) || connection_closed) break;
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    // The socket is shut down and closed on every path out of the loop.
    return true;
}

// `most_` is never below `least`. The lock is held while workers start because `start_worker`
// changes `workers_` and `idle_`, which new workers read under the same mutex.
GrowingThreadPool::GrowingThreadPool(std::size_t least, std::size_t most) : most_(std::max(least, most)) {
    std::lock_guard lock(mutex_);
    for (std::size_t index = 0; index < least; ++index) start_worker();
}

GrowingThreadPool::~GrowingThreadPool() { shutdown(); }

// The caller must hold `mutex_`. A new worker counts as idle before it takes a job.
void GrowingThreadPool::start_worker() {
    workers_.emplace_back([this] { work(); });
    ++idle_;
}

void GrowingThreadPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // The pool grows only when queued jobs outnumber idle workers. Example: 4 workers all busy
        // (idle 0) and one job queued makes 1 > 0, so a fifth starts if `most_` is at least 5.
        if (idle_ < jobs_.size() && workers_.size() < most_) start_worker();
    }
    wake_.notify_one();
}

void GrowingThreadPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        // A second call returns here, so workers are joined once.
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Joins outside the lock, because workers need the mutex to see `stopping_` and return.
    for (auto& worker : workers_) worker.join();
}

void GrowingThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // A worker returns only when stopping and the queue is empty, so queued jobs still run
        // during shutdown.
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        --idle_;
        // The job runs without the lock; `idle_` changes only under it.
        lock.unlock();
        job();
        lock.lock();
        ++idle_;
    }
}

}  // namespace larkspire::backend
