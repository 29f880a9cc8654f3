#include "packages/support/test_http_server.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "testing/bounded_wait.h"

namespace larkspire::testing {

namespace {

void run_openssl(const std::string& arguments) {
    const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("test certificates: failed: " + command);
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

TestCertificates::TestCertificates(const std::filesystem::path& folder)
    : authority(folder / "authority.pem"), certificate(folder / "server.pem"), key(folder / "server.key") {
    const auto authority_key = folder / "authority.key";
    const auto request = folder / "server.csr";
    const auto extensions = folder / "server.ext";
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    run_openssl("req -x509 " + ec + "-keyout " + quoted(authority_key) + " -out " + quoted(authority) +
                " -days 2 -subj /CN=larkspire-test-authority");
    run_openssl("req " + ec + "-keyout " + quoted(key) + " -out " + quoted(request) + " -subj /CN=127.0.0.1");
    run_openssl("x509 -req -in " + quoted(request) + " -CA " + quoted(authority) + " -CAkey " + quoted(authority_key) +
                " -CAcreateserial -days 2 -extfile " + quoted(extensions) + " -out " + quoted(certificate));
}

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()) { bind(); }

TestHttpServer::TestHttpServer(const TestCertificates& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str())), scheme_("https") {
    if (!server_->is_valid()) throw std::runtime_error("test server: TLS set-up failed");
    bind();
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
        // A client that hangs up mid-body must fail the server's write, not kill the test process.
        // The worker threads the server starts from here inherit this mask.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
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
    if (listener_.joinable()) {
        server_->stop();
        listener_.join();
    }
}

std::string TestHttpServer::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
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
