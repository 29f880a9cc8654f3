// Provenance check of a downloaded package: an Ed25519 signature, under strict rules, over the
// statement "<context tag>\n<slug>\n<version>\n<digest>" with the package-signing key built into
// the program. Every function here is pure and safe on any thread at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace larkspire::packages {

// Base64 of RFC 4648 section 4, strictly: standard alphabet only, padding exactly as the data
// needs, nothing after it, zero pad bits. Any other character (white space included) fails.
// An empty text decodes to no bytes.
[[nodiscard]] std::optional<std::vector<std::byte>> decode_base64_strict(std::string_view text);

// `utf8` without leading and trailing characters of the Unicode White_Space property; white space
// inside is kept. The result views `utf8`.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view utf8);

// Ed25519 (RFC 8032, plain, SHA-512) with the strict rules: a 32-byte key that decodes to a curve
// point not of small order, a 64-byte signature whose s is below the group order L and whose R is
// not of small order, and [s]B - [k]A compared with R by its encoding, without the cofactor.
[[nodiscard]] bool verify_ed25519_strict(std::span<const std::byte> public_key, std::span<const std::byte> message,
                                         std::span<const std::byte> signature);

// True when `signature` (Base64 text, white space around it allowed) is a valid signature of the
// built-in package-signing key over the statement of this slug, version and digest (the computed
// lower-case hexadecimal SHA-256). Every failure, a damaged built-in key included, is false.
[[nodiscard]] bool verify_package_signature(std::string_view signature, std::string_view slug, std::string_view version,
                                            std::string_view digest);

}  // namespace larkspire::packages
