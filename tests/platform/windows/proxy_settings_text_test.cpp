// The Internet Settings' proxy and bypass lists read into libcurl's forms.
#include "platform/windows/proxy_settings_text.h"

#include <gtest/gtest.h>

namespace larkspire::platform {
namespace {

TEST(ProxySettingsText, the_proxy_is_the_first_entry_for_every_scheme_or_for_the_requests) {
    struct Case {
        std::string list;
        std::string scheme;
        std::optional<std::string> proxy;
    };
    // A bare entry serves every scheme. "scheme=" entries are chosen by scheme without regard to
    // case. Entries are split at ";" or blanks. An empty value gives no proxy, and the first of
    // several bare entries wins.
    const Case cases[] = {
        {"proxy:8080", "https", "proxy:8080"},
        {"http=web:80;https=secure:443", "https", "secure:443"},
        {"http=web:80;https=secure:443", "http", "web:80"},
        {"HTTPS=secure:443", "https", "secure:443"},
        {"ftp=files:21 http=web:80", "http", "web:80"},
        {"ftp=files:21", "http", std::nullopt},
        {"https=secure:443", "http", std::nullopt},
        {"https=", "https", std::nullopt},
        {"first:1; second:2", "http", "first:1"},
        {"", "http", std::nullopt},
        {" ; ", "http", std::nullopt},
    };
    for (const auto& [list, scheme, proxy] : cases) EXPECT_EQ(proxy_for_scheme(list, scheme), proxy) << list;
}

TEST(ProxySettingsText, bypass_entries_become_names_suffixes_and_ranges) {
    struct Case {
        std::string list;
        std::string curl_form;
        bool local_names;
    };
    // "*.x" becomes the suffix ".x". Numeric patterns ending in "*" become ranges sized by the
    // octets given. "<local>" sets the flag instead of adding an entry. A scheme prefix is
    // dropped, and entries are joined with commas.
    const Case cases[] = {
        {"", "", false},
        {"intranet.example", "intranet.example", false},
        {"*.example.com", ".example.com", false},
        {"*.example.com;<local>", ".example.com", true},
        {"<LOCAL>", "", true},
        {"10.*;192.168.*;192.168.1.*", "10.0.0.0/8,192.168.0.0/16,192.168.1.0/24", false},
        {"a.example, b.example c.example", "a.example,b.example,c.example", false},
        {"http://web.example", "web.example", false},
        {"*", "*", false},
        // no form in libcurl's list: these hosts go through the proxy
        {"*example*;www.*.com;10.*.1.*;300.*;*.", "", false},
        {"<-loopback>", "", false},
    };
    for (const auto& [list, curl_form, local_names] : cases) {
        // The curl form and the local-names flag come out of one call and are checked together for
        // each list.
        const BypassList bypass = bypass_list(list);
        EXPECT_EQ(bypass.curl_form, curl_form) << list;
        EXPECT_EQ(bypass.local_names, local_names) << list;
    }
}

}  // namespace
}  // namespace larkspire::platform
