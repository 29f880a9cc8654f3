// The SHA-256 digest of a downloaded archive and its comparison with the digest the page sent.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace larkspire::packages {

// SHA-256 of `bytes` in one pass, as 64 lower-case hexadecimal digits. Pure; any thread.
[[nodiscard]] std::string sha256_hex(std::span<const std::byte> bytes);

// True when `expected` has the computed digest's length and equals it with ASCII letters compared
// without case. Nothing is trimmed: a digest with white space around it does not match.
[[nodiscard]] bool digest_matches(std::string_view expected, std::string_view computed_hex);

}  // namespace larkspire::packages
