// An HTTP server on 127.0.0.1 inside the test process, for download tests, plain or over TLS.
// Register routes, then `start()`; `stop()` (or the destructor) returns once every handler has
// finished, so what the handlers recorded can be read safely afterwards.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace larkspire::testing {

// The test servers' host in addresses and certificates: a name, since mbedTLS (the Windows
// build's TLS) checks no address in a certificate.
inline constexpr std::string_view test_host = "localhost";

// A server certificate for localhost and 127.0.0.1 and the throw-away authority that signed it,
// in `folder`: made there with the openssl tool, or on Windows, which cannot run it, copied from
// those the tests' set-up made (make_test_certificates.sh); throws when that fails.
struct TestCertificates {
    explicit TestCertificates(const std::filesystem::path& folder);
    std::filesystem::path authority;  // PEM, for the client to trust
    std::filesystem::path certificate;
    std::filesystem::path key;
};

class TestHttpServer {
public:
    TestHttpServer();
    // Over TLS with this certificate: "https://localhost:PORT".
    explicit TestHttpServer(const TestCertificates& tls);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    httplib::Server& routes() { return *server_; }
    void start();
    void stop();

    // "http://localhost:PORT" (or https) + path.
    std::string url(const std::string& path) const;
    int port() const { return port_; }

    // Requests that reached a handler so far.
    std::size_t requests() const { return requests_; }
    // Called by handlers for every request they see.
    void count_request() { ++requests_; }

    // For handlers that stall: blocks until the server is being stopped.
    void wait_until_stopping();

private:
    void bind();

    std::unique_ptr<httplib::Server> server_;
    // Where the server's own TLS is missing, what speaks it in front of the server (test_tls.h).
    std::shared_ptr<void> tls_front_;
    std::string scheme_ = "http";
    std::thread listener_;
    int port_ = 0;
    std::atomic<std::size_t> requests_{0};
    std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
};

// What a streamed response managed to send. The server drops a response only once it has stopped
// writing it, so `wait_until_finished` (with `releaser()` given to the response) makes the record final.
struct StreamRecord {
    std::atomic<std::size_t> bytes_sent{0};
    std::atomic<bool> write_failed{false};

    httplib::ContentProviderResourceReleaser releaser();
    // False when the response was still being written after `limit`.
    [[nodiscard]] bool wait_until_finished(std::chrono::seconds limit = std::chrono::seconds(120));

private:
    std::mutex mutex_;
    std::condition_variable finished_changed_;
    bool finished_ = false;
};

// Streams `length` bytes of `fill` in pieces of 64 KiB, recording how far it got.
httplib::ContentProvider stream_of(std::size_t length, StreamRecord& record, char fill = 'x');

}  // namespace larkspire::testing
