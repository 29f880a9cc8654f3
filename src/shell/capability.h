// The capability grant: which built-in service commands ("dialog.open") the page may call, from
// which window and origin. Built once with the application context, read-only afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::shell {

enum class ExecutionContext { Local, Remote };

struct GrantEntry {
    ExecutionContext context = ExecutionContext::Local;
    // Window label patterns; "*" matches any run of characters.
    std::vector<std::string> windows;
};

struct CapabilityGrant {
    std::map<std::string, std::vector<GrantEntry>, std::less<>> commands;

    // Adds one entry for each of `names`.
    void allow(const std::vector<std::string>& names, const GrantEntry& entry);
};

enum class CallOrigin { Own, Foreign };

struct CallSite {
    std::string_view window_label;
    CallOrigin origin = CallOrigin::Own;
};

// Whether an entry of `command` matches the calling window and origin.
[[nodiscard]] bool grant_allows(const CapabilityGrant& grant, std::string_view command, const CallSite& site);

enum class CommandKind { Own, BuiltIn };

// The bridge's decision for one call: the program's own commands from our own origin pass without a
// look at the grant; everything else must be granted. Empty when allowed, else the refusal text.
[[nodiscard]] std::string access_refusal(const CapabilityGrant& grant, std::string_view command, CommandKind kind,
                                         const CallSite& site);

[[nodiscard]] bool window_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace larkspire::shell
