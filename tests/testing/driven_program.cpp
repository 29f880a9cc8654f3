// The program as the tests drive it (the end-to-end roads, and the self-update window test, which
// installs it at 0.1.2 and at 0.1.3 from a second build): the real start-up with the real interface
// (ui/dist) under the development policy (it admits the local backend) and WebDriver allowed.
// Built for the tests only; the shipped program never allows automation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/startup.h"

namespace larkspire::embedded {
// Generated at build time from the interface's build output.
shell::AssetTable interface_asset_table();
}  // namespace larkspire::embedded

namespace {

// True when a listener could take `address` ("IP:PORT") now.
bool can_listen_on(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return true;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1)));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &where.sin_addr) != 1) return true;
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return true;
    const int reuse = 1;  // as the inspector's own listener: a connection left in TIME_WAIT does not count
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const bool free =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 && ::listen(probe, 1) == 0;
    ::close(probe);
    return free;
}

// A restart starts the new program while the old one is still ending and holds the inspector's
// port; without the port the new one could never be driven, so it waits for it first.
void wait_for_the_inspector_port() {
    const char* address = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (address == nullptr) return;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!can_listen_on(address)) {
        if (std::chrono::steady_clock::now() >= limit) {
            std::fprintf(stderr, "driven program: the inspector's address %s stayed taken for 60 s\n", address);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main() {
    larkspire::prepare_main_thread();
    wait_for_the_inspector_port();
    larkspire::StartupOptions options;
    options.interface_source = larkspire::shell::InterfaceSource::EmbeddedDevelopment;
    options.allow_automation = true;
    larkspire::run_with(larkspire::embedded::interface_asset_table(), std::move(options));
}
