#include "packages/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "common/ascii_case.h"
#include "platform/root_certificates.h"
#include "platform/system_proxy.h"

namespace larkspire::packages {

namespace {

// libcurl wants one global initialisation before any handle is made; a function-local static is
// initialised exactly once even when several installations start together.
bool curl_is_initialised() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

enum class Refusal { none, status, too_large, sink };

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl would guess a scheme for an address without one.
bool names_http_or_https(std::string_view url) {
    return starts_with_ignoring_ascii_case(url, "http://") || starts_with_ignoring_ascii_case(url, "https://");
}

// A declared length too big for 64 bits is simply "more than the limit".
std::optional<std::uint64_t> parse_length(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        value = value * 10 + digit;
    }
    return value;
}

// What one transfer has learnt so far. The final response's head is judged when its blank line
// arrives, so a refused response never has its body read.
struct Transfer {
    CURL* handle = nullptr;
    DownloadSink* sink = nullptr;
    std::size_t limit = download_limit;
    std::size_t received = 0;
    Refusal refusal = Refusal::none;
    bool final_head_seen = false;
    // Of the head being received:
    bool location_seen = false;
    bool chunked = false;
    std::optional<std::uint64_t> declared_length;

    void start_head() {
        location_seen = false;
        chunked = false;
        declared_length.reset();
    }

    // False refuses the response.
    bool finish_head() {
        long status = 0;
        if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return true;
        // Interim responses and redirects that curl follows are not the answer; any other 3xx is.
        if (status < 200) return true;
        if (is_followed_redirect(status) && location_seen) return true;

        final_head_seen = true;
        if (status > 299) return refuse(Refusal::status);
        // A chunked body's length is unknown whatever else the head says.
        if (chunked) declared_length.reset();
        if (declared_length && *declared_length > limit) return refuse(Refusal::too_large);
        return sink->started(declared_length) || refuse(Refusal::sink);
    }

    bool refuse(Refusal reason) {
        refusal = reason;
        return false;
    }
};

std::size_t on_header_line(char* buffer, std::size_t size, std::size_t count, void* user_data) noexcept {
    auto& transfer = *static_cast<Transfer*>(user_data);
    const std::size_t length = size * count;
    const std::string_view line(buffer, length);
    // Trailers of a chunked body come through here as well; the answer is settled by then.
    if (transfer.final_head_seen) return length;

    if (line.starts_with("HTTP/")) {
        transfer.start_head();
    } else if (trimmed(line).empty()) {
        if (!transfer.finish_head()) return 0;
    } else if (starts_with_ignoring_ascii_case(line, "content-length:")) {
        transfer.declared_length = parse_length(line.substr(std::strlen("content-length:")));
    } else if (starts_with_ignoring_ascii_case(line, "transfer-encoding:")) {
        transfer.chunked = true;
    } else if (starts_with_ignoring_ascii_case(line, "location:")) {
        transfer.location_seen = !trimmed(line.substr(std::strlen("location:"))).empty();
    }
    return length;
}

std::size_t on_body_bytes(char* buffer, std::size_t size, std::size_t count, void* user_data) noexcept {
    auto& transfer = *static_cast<Transfer*>(user_data);
    const std::size_t length = size * count;
    // The body of a redirect that is not followed is not the answer's.
    if (!transfer.final_head_seen) return length;
    if (length > transfer.limit - transfer.received) {
        transfer.refusal = Refusal::too_large;
        return 0;
    }
    transfer.received += length;
    if (!transfer.sink->received(std::span(reinterpret_cast<const std::byte*>(buffer), length))) {
        transfer.refusal = Refusal::sink;
        return 0;
    }
    return length;
}

// The variables libcurl itself takes a proxy from (not HTTP_PROXY, which a CGI request could set),
// read as libcurl reads them (on Windows the process's environment block, not the C runtime's copy).
bool environment_names_a_proxy() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const std::unique_ptr<char, decltype(&curl_free)> value(curl_getenv(name), &curl_free);
        if (value && *value != '\0') return true;
    }
    return false;
}

CURLcode use_system_proxy(CURL* handle, const std::string& url) {
    // A proxy in the environment comes first: libcurl reads it itself when it is given none, as
    // every libcurl program does, and on Linux it is the system's setting anyway.
    if (environment_names_a_proxy()) return CURLE_OK;
    const auto proxy = platform::system_proxy_for(url);
    if (!proxy) return CURLE_OK;
    const CURLcode set = curl_easy_setopt(handle, CURLOPT_PROXY, proxy->proxy.c_str());
    if (set != CURLE_OK) return set;
    return curl_easy_setopt(handle, CURLOPT_NOPROXY, proxy->bypass.c_str());
}

CURLcode use_trusted_certificates(CURL* handle, const DownloadSettings& settings) {
    if (settings.trusted_certificates != nullptr) {
        return curl_easy_setopt(handle, CURLOPT_CAINFO, settings.trusted_certificates);
    }
    const auto roots = platform::built_in_root_certificates();
    if (!roots) return CURLE_OK;  // the system's store
    // libcurl copies the blob's settings, not its bytes; the text lives as long as the program.
    curl_blob blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_NOCOPY};
    return curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
}

// Applies the client settings; false when libcurl refuses any of them.
bool configure(CURL* handle, const std::string& url, const DownloadOptions& options, Transfer& transfer) {
    const DownloadSettings& settings = options.settings;
    const long connect_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(settings.connect.count(), 1));
    const long stall_seconds = static_cast<long>(std::max<std::chrono::seconds::rep>(settings.stall.count(), 1));
    const CURLcode results[] = {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L),
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, options.schemes.c_str()),
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, options.schemes.c_str()),
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L),
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.max_redirects),
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
        use_trusted_certificates(handle, settings),
        use_system_proxy(handle, url),
        // A proxy's reply to CONNECT would otherwise reach the header callback as if it were the
        // next response, while the response code is still the previous redirect's.
        curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_ms),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, std::max(settings.minimum_rate, 1L)),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_seconds),
        // Time-outs must not use signals: other threads of the program are running.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line),
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer),
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_bytes),
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer),
    };
    return std::ranges::all_of(results, [](CURLcode result) { return result == CURLE_OK; });
}

// Keeps the whole body in memory, reserved up front when its length is declared.
class MemorySink final : public DownloadSink {
public:
    bool started(std::optional<std::uint64_t> declared_length) override {
        if (!declared_length) return true;
        try {
            body.reserve(static_cast<std::size_t>(*declared_length));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    bool received(std::span<const std::byte> piece) override {
        try {
            body.insert(body.end(), piece.begin(), piece.end());
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    std::vector<std::byte> body;
};

}  // namespace

Result<std::vector<std::byte>> download_package(const std::string& url, const DownloadSettings& settings) {
    MemorySink sink;
    auto done = download_to(url, DownloadOptions{.settings = settings}, sink);
    if (!done) return std::unexpected(done.error());
    return std::move(sink.body);
}

Result<void> download_to(const std::string& url, const DownloadOptions& options, DownloadSink& sink) {
    // libcurl reads the address up to its first NUL; an address with one inside is not the one given.
    if (url.find('\0') != std::string::npos) return fail(messages::download_failed);
    if (!names_http_or_https(url)) return fail(messages::download_failed);
    if (!curl_is_initialised()) return fail(messages::download_failed);

    CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return fail(messages::download_failed);

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.sink = &sink;
    transfer.limit = options.limit;
    if (!configure(handle.get(), url, options, transfer)) return fail(messages::download_failed);

    const CURLcode outcome = curl_easy_perform(handle.get());
    switch (transfer.refusal) {
        case Refusal::status:
            return fail(messages::no_longer_available);
        case Refusal::too_large:
            return fail(messages::package_too_large);
        case Refusal::sink:
            return fail(messages::download_failed);
        case Refusal::none:
            break;
    }
    if (outcome != CURLE_OK) return fail(messages::download_failed);

    // A redirect status with a Location that curl did not follow ends up here unjudged.
    if (!transfer.final_head_seen) {
        long status = 0;
        if (curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
            return fail(messages::download_failed);
        }
        if (status < 200 || status > 299) return fail(messages::no_longer_available);
    }
    return {};
}

}  // namespace larkspire::packages
