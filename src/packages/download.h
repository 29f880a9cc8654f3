// Downloads a package archive into memory with one HTTP GET, under the download limit; the same
// client streams other downloads (the program's own releases) to a sink of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
    // Tests only: a file of the certificates to trust instead of the usual roots; checking is unchanged.
    const char* trusted_certificates = nullptr;
};

// Where a streamed download's body goes. Called on the downloading thread, in this order: `started`
// once the final response's head is accepted, then `received` for each piece of the body. Either
// answering false stops the transfer, which then fails with download_failed.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    // The declared Content-Length, none when the body is chunked or has no declared length.
    [[nodiscard]] virtual bool started(std::optional<std::uint64_t> declared_length) = 0;
    [[nodiscard]] virtual bool received(std::span<const std::byte> piece) = 0;
};

struct DownloadOptions {
    // Largest body accepted; exactly this many bytes pass.
    std::size_t limit = download_limit;
    DownloadSettings settings;
    // Schemes allowed for the address and for every redirect, as libcurl lists them.
    std::string schemes = "http,https";
    long max_redirects = 10;
};

// The one GET behind `download_package`, with its rules and errors, streaming the body to `sink`
// under `options` instead.
[[nodiscard]] Result<void> download_to(const std::string& url, const DownloadOptions& options, DownloadSink& sink);

// GET `url` (which must begin with http:// or https://; only those for redirects; at most 10
// redirects, and only 301, 302, 303, 307 and 308 are followed; proxies from the environment, else
// from the system's settings (platform/system_proxy.h), looked up for each call; HTTP/1.1;
// certificate and host name verified against the program's own roots where it has them
// (platform/root_certificates.h), else the system's; no headers of our own) and answer the body of the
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
