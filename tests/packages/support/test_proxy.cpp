/*
 * Runs tinyproxy as a child process on a loopback port for tests of downloads through a proxy. The
 * constructor picks a free port and writes a configuration naming that port and a log file into
 * the given folder. It then spawns tinyproxy with that configuration and polls the port until it
 * accepts connections. process_ holds the child for the object's lifetime, and log() reads the log
 * file whenever asked.
 */
#include "packages/support/test_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "testing/file_text.h"

namespace larkspire::testing {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is narrowed to 16 bits and put in network byte order.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nobody listens on just now; the proxy binds it right after.
int free_port() {
    // Binding port 0 lets the system pick a port, which getsockname then reads.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("test proxy: no free port");
    }
    ::close(fd);
    // The socket is closed first so tinyproxy can bind the same port, which another process could
    // take in between.
    return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    // A successful connect shows something listens there; the socket is closed at once.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

TestProxy::TestProxy(const std::filesystem::path& folder, std::optional<int> only_connect_port)
    : log_file_(folder / "tinyproxy.log"), port_(free_port()) {
    const auto configuration = folder / "tinyproxy.conf";
    {
        std::ofstream file(configuration);
        file << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 20\n"
             << "LogLevel Connect\nLogFile \"" << log_file_.string() << "\"\nDisableViaHeader Yes\n";
        // CONNECT to any other port is then refused.
        if (only_connect_port) file << "ConnectPort " << *only_connect_port << "\n";
    }
    platform::SpawnOptions options;
    options.program = "tinyproxy";
    // -d keeps tinyproxy in the foreground, so the child process is the proxy itself.
    options.arguments = {"-d", "-c", configuration.string()};
    process_ = platform::ChildProcess::spawn(options);
    if (!process_) throw std::runtime_error("test proxy: tinyproxy (Debian package tinyproxy-bin) cannot be started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Tries every 20 ms for up to 10 s, about 500 attempts.
    while (!accepts_connections(port_)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("test proxy: tinyproxy did not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string TestProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestProxy::log() const { return read_text(log_file_); }

}  // namespace larkspire::testing
