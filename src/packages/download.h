// Downloads a package archive into memory with one HTTP GET, under the download limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/user_message.h"

namespace larkspire::packages {

// Largest archive accepted; exactly this many bytes pass.
inline constexpr std::size_t download_limit = 104'857'600;

// A stalled or trickling server must not hold the installation lock for ever, so the waits are
// bounded.
struct DownloadSettings {
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    // Aborts once fewer than `minimum_rate` bytes per second arrived over `stall` (before or during
    // the body); a real slow line still passes.
    std::chrono::seconds stall = std::chrono::seconds(60);
    long minimum_rate = 1024;
    // Tests only: a file of the certificates to trust instead of the system's; checking is unchanged.
    const char* trusted_certificates = nullptr;
};

// GET `url` (which must begin with http:// or https://; only those for redirects; at most 10
// redirects, and only 301, 302, 303, 307 and 308 are followed; proxies from the environment;
// HTTP/1.1; certificate and host name verified; no headers of our own) and answer the body of the
// last response as one buffer. A proxy's answers to CONNECT are not responses.
// Errors, in the order they are checked:
//   no response (bad address or scheme, connection, proxy, TLS, redirects, time-outs, too slow)
//                                                                                -> download_failed
//   final status outside 200-299                                                 -> no_longer_available
//   declared Content-Length over the limit (the body is then not read)           -> package_too_large
//   the body breaks off                                                          -> download_failed
//   more than the limit arrives (reading stops there)                            -> package_too_large
// Blocks the calling thread; several downloads may run at once on different threads.
[[nodiscard]] Result<std::vector<std::byte>> download_package(const std::string& url,
                                                              const DownloadSettings& settings = {});

}  // namespace larkspire::packages
