// The proxy that the operating system's own settings choose for an address, for an HTTP client
// that reads the environment's proxy variables itself.
#pragma once

#include <optional>
#include <string>

namespace larkspire::platform {

struct SystemProxy {
    // The proxy as "host:port" (an HTTP proxy), as libcurl takes it.
    std::string proxy;
    // Hosts reached directly, in libcurl's no-proxy form: names (each also matching its
    // subdomains) and IPv4 ranges as CIDR, comma separated; empty when none.
    std::string bypass;
};

// Windows: the current user's Internet Settings: the manual proxy and its bypass list, or, with
// automatic detection or a configuration script, what WinHTTP answers for `url` (the script is
// fetched and run, so this may block for a while). Linux: none, since the environment's variables
// are the system's setting there and libcurl reads them itself.
// None as well when the settings send `url` directly or cannot be read. Any thread.
[[nodiscard]] std::optional<SystemProxy> system_proxy_for(const std::string& url);

}  // namespace larkspire::platform
