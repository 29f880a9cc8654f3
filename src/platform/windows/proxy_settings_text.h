// The texts of the Windows Internet Settings' proxy lists, read into libcurl's forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspire::platform {

// The proxy for a request of `scheme` ("http" or "https") from a proxy list: entries separated
// by ";" or white space, each "host:port" for every scheme or "scheme=host:port" for one; the
// first that applies. None when no entry applies (the request then goes directly).
[[nodiscard]] std::optional<std::string> proxy_for_scheme(std::string_view list, std::string_view scheme);

struct BypassList {
    // libcurl's no-proxy form: names (".name" for "*.name"), IPv4 ranges with trailing "*" as
    // CIDR, "*" for every host, comma separated. Entries with other wildcards have no such form
    // and are left out, so those hosts go through the proxy.
    std::string curl_form;
    // "<local>" was listed: names without a dot go directly.
    bool local_names = false;
};

// A bypass list: entries separated by ";", "," or white space, each maybe with a scheme before it.
[[nodiscard]] BypassList bypass_list(std::string_view list);

}  // namespace larkspire::platform
