// The environment block of a child process: the parent's environment, less the removed names, plus
// the set ones. Names are compared without regard to case, as Windows does.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkspire::platform {

// NAME=VALUE entries, each ended by a NUL, sorted by name without regard to case, and one NUL more.
// A later setting of the same name wins. Empty when a name or value cannot be carried (an empty
// name, one with "=" or NUL, a value with NUL, text that is not valid UTF-8).
[[nodiscard]] std::optional<std::wstring> child_environment_block(
    const std::vector<std::pair<std::string, std::string>>& set, const std::vector<std::string>& remove);

// Exposed for the tests: the same from a given parent environment instead of this process's.
[[nodiscard]] std::optional<std::wstring> environment_block_from(
    std::vector<std::wstring> parent, const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& remove);

}  // namespace larkspire::platform
