/*
 * Finds the proxy that the current user's Windows settings give for one URL, in libcurl's terms.
 * `system_proxy_for` takes the URL's scheme and host and reads the user's settings. It first asks
 * WinHTTP to run automatic detection or the configuration script, and turns to the manual lists
 * when that gives no answer. Both paths end in `proxy_from_lists`, which picks the scheme's proxy
 * and applies the bypass list. `GlobalText` and `InternetHandle` own what WinHTTP hands out and
 * free it on every return.
 */
#include "platform/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "common/ascii_case.h"
#include "platform/windows/proxy_settings_text.h"
#include "platform/windows/wide_text.h"

namespace larkspire::platform {

namespace {

// WinHTTP hands its answers out as texts of the global heap, each the caller's to free.
class GlobalText {
public:
    explicit GlobalText(LPWSTR text = nullptr) : text_(text) {}
    ~GlobalText() {
        if (text_ != nullptr) GlobalFree(text_);
    }
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;

    // Text that is not valid UTF-16 becomes an empty string and so reads as an empty list.
    std::string utf8() const { return text_ == nullptr ? std::string() : utf8_from_wide(text_).value_or(""); }
    bool empty() const { return text_ == nullptr || *text_ == L'\0'; }

private:
    LPWSTR text_;
};

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle_; }

private:
    HINTERNET handle_;
};

struct Address {
    std::string scheme;
    std::string host;
};

// Lengths of -1 with null pointers make WinHttpCrackUrl point into `url` rather than copy, so the
// views are read while `url` is alive. The host keeps its case, since it is only checked for a
// dot.
std::optional<Address> address_of(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
    auto scheme = utf8_from_wide(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength));
    auto host = utf8_from_wide(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
    if (!scheme || !host) return std::nullopt;
    for (char& c : *scheme) c = ascii_lower(c);
    return Address{*scheme, *host};
}

// None means "go directly": either no entry serves the scheme, or "<local>" is listed and the host
// has no dot. With "<local>", "intranet" goes directly while "intranet.corp" uses the proxy.
std::optional<SystemProxy> proxy_from_lists(const std::string& proxies, const std::string& bypass_text,
                                            const Address& address) {
    auto proxy = proxy_for_scheme(proxies, address.scheme);
    if (!proxy) return std::nullopt;
    const BypassList bypass = bypass_list(bypass_text);
    // libcurl has no form for "names without a dot", so this request's own host is judged here.
    if (bypass.local_names && address.host.find('.') == std::string::npos) return std::nullopt;
    return SystemProxy{*proxy, bypass.curl_form};
}

// What automatic detection or the configuration script chose for the address; outer none when
// neither gave an answer (no script found, or it failed), inner none for "directly".
std::optional<std::optional<SystemProxy>> automatic_proxy(const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings,
                                                          const std::wstring& url, const Address& address) {
    // The session uses no proxy of its own; it only runs detection and the script.
    InternetHandle session(
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.get() == nullptr) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.lpszAutoConfigUrl != nullptr && *settings.lpszAutoConfigUrl != L'\0') {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
    }
    if (settings.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        // Detection looks for the script through both DHCP and DNS.
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // Lets the script's download answer an authentication challenge with the user's logon.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO answer{};
    // A failure gives the outer none, so the caller falls back to the manual lists.
    if (!WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &answer)) return std::nullopt;
    // Taken into ownership at once, so both texts are freed on each return below.
    GlobalText proxies(answer.lpszProxy);
    GlobalText bypass(answer.lpszProxyBypass);
    // A direct answer, or a named proxy with no text, is a real answer meaning "directly". It
    // gives the inner none and no fallback.
    if (answer.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxies.empty()) {
        return std::optional<SystemProxy>();
    }
    return proxy_from_lists(proxies.utf8(), bypass.utf8(), address);
}

}  // namespace

// A URL that is not valid UTF-8 or that WinHTTP cannot split gives none.
std::optional<SystemProxy> system_proxy_for(const std::string& url) {
    auto wide_url = wide_from_utf8(url);
    if (!wide_url) return std::nullopt;
    auto address = address_of(*wide_url);
    if (!address) return std::nullopt;

    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return std::nullopt;
    // `settings` still points at this text after it is owned here, which `automatic_proxy` needs.
    // It is freed only when this function returns.
    GlobalText auto_config_url(settings.lpszAutoConfigUrl);
    GlobalText proxies(settings.lpszProxy);
    GlobalText bypass(settings.lpszProxyBypass);

    // As the system's own clients do: automatic settings first, the manual proxy when they give
    // no answer.
    if (settings.fAutoDetect || !auto_config_url.empty()) {
        // An engaged result is final even when it means "directly". Only "no answer" goes on to
        // the manual proxy.
        if (auto chosen = automatic_proxy(settings, *wide_url, *address)) return *chosen;
    }
    // With no manual proxy set, requests go directly.
    if (proxies.empty()) return std::nullopt;
    return proxy_from_lists(proxies.utf8(), bypass.utf8(), *address);
}

}  // namespace larkspire::platform
