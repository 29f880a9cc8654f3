/*
 * Checks calls against the grant. Each command name maps to entries, and an entry matches when it
 * is local, the call comes from our own origin, and one of its window patterns matches the
 * caller's label.
 */
#include "shell/capability.h"

#include <algorithm>

namespace larkspire::shell {

void CapabilityGrant::allow(const std::vector<std::string>& names, const GrantEntry& entry) {
    for (const auto& name : names) commands[name].push_back(entry);
}

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
    if (pattern.empty()) return label.empty();
    // A "*" tries every suffix of the label, including the empty one, so "main-*" matches both
    // "main-" and "main-2". An empty pattern matches only an empty label.
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= label.size(); ++skip)
            if (window_pattern_matches(pattern.substr(1), label.substr(skip))) return true;
        return false;
    }
    return !label.empty() && pattern.front() == label.front() &&
           window_pattern_matches(pattern.substr(1), label.substr(1));
}

bool grant_allows(const CapabilityGrant& grant, std::string_view command, const CallSite& site) {
    auto found = grant.commands.find(command);
    if (found == grant.commands.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(), [&](const GrantEntry& entry) {
        // A local entry admits only our own origin; the shell has no remote entries to honour.
        if (entry.context != ExecutionContext::Local || site.origin != CallOrigin::Own) return false;
        return std::any_of(entry.windows.begin(), entry.windows.end(), [&](const std::string& pattern) {
            return window_pattern_matches(pattern, site.window_label);
        });
    });
}

std::string access_refusal(const CapabilityGrant& grant, std::string_view command, CommandKind kind,
                           const CallSite& site) {
    if (kind == CommandKind::Own && site.origin == CallOrigin::Own) return {};
    if (grant_allows(grant, command, site)) return {};
    if (site.origin == CallOrigin::Foreign)
        return "command " + std::string(command) + " not allowed: the calling page is not of the application's origin";
    // Reached by calls from our own origin whose command has no entry matching this window label.
    return "command " + std::string(command) + " not allowed for window " + std::string(site.window_label);
}

}  // namespace larkspire::shell
