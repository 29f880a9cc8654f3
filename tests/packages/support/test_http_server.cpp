#include "packages/support/test_http_server.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "packages/support/test_tls.h"
#include "testing/bounded_wait.h"

namespace larkspire::testing {

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()) { bind(); }

TestHttpServer::TestHttpServer(const TestCertificates& tls) : server_(tls_server(tls)), scheme_("https") {
    if (!server_->is_valid()) throw std::runtime_error("test server: TLS set-up failed");
    bind();
    tls_front_ = tls_front(tls, port_);
}

void TestHttpServer::bind() {
    // cpp-httplib gives up on a client that takes 5 s to read; a loaded machine's client can.
    server_->set_write_timeout(60, 0);
    server_->set_read_timeout(60, 0);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
}

TestHttpServer::~TestHttpServer() { stop(); }

void TestHttpServer::start() {
    listener_ = std::thread([this] {
#if !defined(_WIN32)
        // A client that hangs up mid-body must fail the server's write, not kill the test process.
        // The worker threads the server starts from here inherit this mask.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
#endif
        server_->listen_after_bind();
    });
    // The socket already listens; wait only so that `stop()` cannot slip in before the loop runs.
    if (!wait_until(std::chrono::seconds(30), [this] { return server_->is_running(); }))
        throw std::runtime_error("test server: its loop did not start within 30 s");
}

void TestHttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    // The front first: its connections' end fails the handlers' writes to it at once.
    tls_front_.reset();
    if (listener_.joinable()) {
        server_->stop();
        listener_.join();
    }
}

std::string TestHttpServer::url(const std::string& path) const {
    return scheme_ + "://" + std::string(test_host) + ":" + std::to_string(port_) + path;
}

void TestHttpServer::wait_until_stopping() {
    std::unique_lock lock(mutex_);
    stopping_changed_.wait(lock, [this] { return stopping_; });
}

httplib::ContentProviderResourceReleaser StreamRecord::releaser() {
    return [this](bool) {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finished_changed_.notify_all();
    };
}

bool StreamRecord::wait_until_finished(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return finished_changed_.wait_for(lock, limit, [this] { return finished_; });
}

httplib::ContentProvider stream_of(std::size_t length, StreamRecord& record, char fill) {
    return [length, &record, fill](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        const std::vector<char> piece(64 * 1024, fill);
        const std::size_t size = std::min(piece.size(), length - offset);
        if (!sink.write(piece.data(), size)) {
            record.write_failed = true;
            return false;
        }
        record.bytes_sent += size;
        return true;
    };
}

}  // namespace larkspire::testing
