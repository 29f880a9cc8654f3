/*
 * Reads the proxy and bypass list texts of the Windows settings into what libcurl takes.
 * `entries_of` splits a list into views of the caller's text, and the two public functions copy
 * what they keep. `proxy_for_scheme` picks one proxy for a scheme. `bypass_list` rewrites each
 * bypass entry into libcurl's no-proxy form, using `ipv4_range` for trailing-wildcard addresses.
 */
#include "platform/windows/proxy_settings_text.h"

#include <charconv>
#include <vector>

#include "common/ascii_case.h"

namespace larkspire::platform {

namespace {

// Any run of separators counts as one, and leading or trailing separators give nothing, so no
// entry is ever empty: "a;;b " gives {"a", "b"}.
std::vector<std::string_view> entries_of(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> entries;
    std::size_t position = 0;
    while (position < list.size()) {
        const std::size_t start = list.find_first_not_of(separators, position);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(list.find_first_of(separators, start), list.size());
        entries.push_back(list.substr(start, end - start));
        position = end;
    }
    return entries;
}

// "10.*" -> "10.0.0.0/8", "192.168.1.*" -> "192.168.1.0/24"; none for anything else.
std::optional<std::string> ipv4_range(std::string_view entry) {
    std::vector<std::string_view> parts = entries_of(entry, ".");
    // Empty parts are dropped by the split, so "10.*." also splits to {"10", "*"}. The check on
    // the entry's last character refuses it.
    if (parts.empty() || parts.size() > 4 || parts.back() != "*" || entry.back() != '*') return std::nullopt;
    std::string range;
    std::size_t fixed = 0;
    for (std::string_view part : parts) {
        if (part == "*") break;
        unsigned value = 256;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Refuses parts with other characters ("1a" stops before "a") and values above 255.
        if (error != std::errc{} || end != part.data() + part.size() || value > 255) return std::nullopt;
        range += std::string(part) + ".";
        ++fixed;
    }
    // For "10.*.1.*" the loop stops at the first "*" with one fixed part of four, so the entry is
    // refused.
    if (fixed + 1 != parts.size()) return std::nullopt;  // a "*" before the last part
    for (std::size_t rest = fixed; rest < 4; ++rest) range += rest < 3 ? "0." : "0";
    return range + "/" + std::to_string(8 * fixed);
}

}  // namespace

// The first matching entry wins. An entry without "=" applies to every scheme, so it is returned
// even ahead of a later entry for this scheme. Scheme names compare without ASCII case, and
// "http=" with nothing after it is passed over. With "http=a:80;https=b:443" and "https", the
// result is "b:443".
std::optional<std::string> proxy_for_scheme(std::string_view list, std::string_view scheme) {
    for (std::string_view entry : entries_of(list, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) return std::string(entry);
        if (equals_ignoring_ascii_case(entry.substr(0, equals), scheme) && equals + 1 < entry.size()) {
            return std::string(entry.substr(equals + 1));
        }
    }
    return std::nullopt;
}

BypassList bypass_list(std::string_view list) {
    BypassList bypass;
    for (std::string_view entry : entries_of(list, ";, \t\r\n")) {
        if (const std::size_t scheme_end = entry.find("://"); scheme_end != std::string_view::npos) {
            entry.remove_prefix(scheme_end + 3);
        }
        // "<local>" only sets the flag and never enters the libcurl list.
        if (equals_ignoring_ascii_case(entry, "<local>")) {
            bypass.local_names = true;
            continue;
        }
        std::string curl_entry;
        if (entry == "*") {
            curl_entry = "*";
        } else if (entry.starts_with("*.") && entry.find('*', 1) == std::string_view::npos && entry.size() > 2) {
            curl_entry = std::string(entry.substr(1));
        } else if (auto range = ipv4_range(entry)) {
            curl_entry = *range;
        } else if (entry.find_first_of("*<>") == std::string_view::npos && !entry.empty()) {
            curl_entry = std::string(entry);
        } else {
            continue;
        }
        // Commas go only between kept entries, so dropped entries leave no empty items.
        if (!bypass.curl_form.empty()) bypass.curl_form += ",";
        bypass.curl_form += curl_entry;
    }
    return bypass;
}

}  // namespace larkspire::platform
