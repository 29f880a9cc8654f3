/*
 * Parses "major.minor.patch" version text with optional pre-release and build parts, and builds
 * the shell's fixed permission catalogue, where every command is named "service.command". The
 * catalogue is a plain vector searched linearly by service name, and core services are recognised
 * by a fixed list of three names.
 */
#include "shell/app_context.h"

#include <algorithm>
#include <charconv>

namespace larkspire::shell {

namespace {

// Accepts only plain decimal digits. Empty text and leading zeros are refused ("01" fails, "0"
// passes), and from_chars refuses signs, trailing characters such as "3.4", and values beyond
// unsigned.
std::optional<unsigned> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_identifier_text(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The build part is cut off first, so a "-" inside it stays there: "1.0.0-rc+b-7" gives build
    // "b-7", then pre-release "rc".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!is_identifier_text(version.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // The first remaining "-" splits, so "1.0.0-rc-1" gives pre-release "rc-1". An empty part, as
    // in "1.0.0-", is refused.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!is_identifier_text(version.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    // Fewer than two dots fails. Extra dots land in the patch text and fail its parse, and empty
    // parts like "1..2" fail too.
    if (second == std::string_view::npos) return std::nullopt;
    auto major = parse_number(text.substr(0, first));
    auto minor = parse_number(text.substr(first + 1, second - first - 1));
    auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

const ServicePermissions* PermissionCatalogue::find(std::string_view service) const {
    auto found = std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.service == service; });
    // Null when no service has that name; otherwise a pointer into `services`, valid while the
    // vector is unchanged.
    return found == services.end() ? nullptr : &*found;
}

std::vector<std::string> PermissionCatalogue::core_default_set() const {
    std::vector<std::string> names;
    // Standard sets are appended in catalogue order, and duplicates are not removed.
    for (const auto& service : services)
        if (is_core_service(service.service))
            names.insert(names.end(), service.default_set.begin(), service.default_set.end());
    return names;
}

bool is_core_service(std::string_view service) {
    return service == "app" || service == "window" || service == "resources";
}

PermissionCatalogue shell_permission_catalogue() {
    auto service = [](std::string name, std::vector<std::string> commands, std::vector<std::string> standard,
                      std::vector<std::string> scope = {}) {
        auto full = [&](const std::vector<std::string>& short_names) {
            std::vector<std::string> names;
            // The service name is prefixed, so "window" with "title" gives "window.title".
            for (const auto& command : short_names) names.push_back(name + "." + command);
            return names;
        };
        return ServicePermissions{name, full(commands), full(standard), std::move(scope)};
    };
    const std::vector<std::string> window_queries = {"title",        "inner_size", "is_maximized",
                                                     "is_minimized", "is_focused", "is_visible"};
    // Here every service's standard set equals its command list, and only the opener has a default
    // scope.
    return PermissionCatalogue{{
        service("app", {"name", "version", "identifier"}, {"name", "version", "identifier"}),
        service("window", window_queries, window_queries),
        service("resources", {"close"}, {"close"}),
        service("opener", {"open", "reveal"}, {"open", "reveal"}, {"mailto:*", "tel:*", "http://*", "https://*"}),
        service("dialog", {"open", "save", "message"}, {"open", "save", "message"}),
        service("process", {"restart", "exit"}, {"restart", "exit"}),
        service("updater", {"check", "download", "install", "download_and_install"},
                {"check", "download", "install", "download_and_install"}),
    }};
}

}  // namespace larkspire::shell
