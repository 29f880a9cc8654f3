// The instance's token-signing secret: read from a file, or made at the first start of a data
// folder (32 random bytes, Base64, in a file only its owner may read).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace larkspire::backend {

// The secret in `path`, created there first when it does not exist yet.
[[nodiscard]] std::expected<std::string, std::string> load_or_create_secret(const std::filesystem::path& path);
// The secret in `path`, which must exist and hold at least 32 characters.
[[nodiscard]] std::expected<std::string, std::string> load_secret(const std::filesystem::path& path);

}  // namespace larkspire::backend
