// The HTTP server with the limits cpp-httplib 0.11 does not keep. Each request of a connection is
// read here before the library parses it: the request line and headers must arrive within
// `header_seconds` and hold at most `largest_header` bytes in at most `most_header_lines` lines; a
// body, by Content-Length or chunked, holds at most `largest_body` bytes. A chunked body is
// decoded here and handed on with its Content-Length, so the library never reads a body itself.
// A refused request is answered here (408, 413, 431, 400) and ends its connection; what a client
// sent past a limit is read no further than `longest_drain` bytes and only to let it see the answer.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace larkspire::backend {

struct ConnectionLimits {
    int header_seconds = 5;
    std::size_t largest_header = 32 * 1024;
    std::size_t most_header_lines = 100;
    std::size_t largest_body = 1024 * 1024;
    std::size_t longest_drain = 8 * 1024 * 1024;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(const ConnectionLimits& limits) : limits_(limits) {}

private:
    bool process_and_close_socket(socket_t socket) override;
    ConnectionLimits limits_;
};

// Worker threads for the server: `least` are started at once, and one more, up to `most`, whenever
// a connection comes while every worker is busy, so a burst of slow clients cannot hold them all.
class GrowingThreadPool : public httplib::TaskQueue {
public:
    GrowingThreadPool(std::size_t least, std::size_t most);
    ~GrowingThreadPool() override;
    GrowingThreadPool(const GrowingThreadPool&) = delete;
    GrowingThreadPool& operator=(const GrowingThreadPool&) = delete;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

private:
    void work();
    void start_worker();

    std::size_t most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace larkspire::backend
