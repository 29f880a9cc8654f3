// Small cryptographic helpers of the instance over libsodium: random texts, Base64 without
// padding for tokens, and SHA-256 of a text. Thread-safe once `crypto_ready` answered true.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspire::backend {

// Initialises libsodium once; false when it cannot be used.
[[nodiscard]] bool crypto_ready();

// `size` random bytes as URL-safe Base64 without padding.
[[nodiscard]] std::string random_token(std::size_t size);
// A code of `digits` decimal digits, uniformly drawn.
[[nodiscard]] std::string random_digits(std::size_t digits);

[[nodiscard]] std::string base64url_encode(std::string_view bytes);
// Strict URL-safe Base64 without padding, or nullopt.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// SHA-256 of `text` as 64 lower-case hexadecimal digits: how tokens and codes are stored.
[[nodiscard]] std::string sha256_text_hex(std::string_view text);

// HMAC-SHA256 of `message` under `key`, as raw bytes.
[[nodiscard]] std::string hmac_sha256(std::string_view key, std::string_view message);
// Comparison in time independent of where the texts differ.
[[nodiscard]] bool equal_in_constant_time(std::string_view left, std::string_view right);

}  // namespace larkspire::backend
