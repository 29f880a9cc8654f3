// Access tokens and signed download addresses: JSON Web Tokens signed with HMAC-SHA256 (HS256)
// under the instance's secret, as hosted projects issue them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace larkspire::backend {

enum class TokenProblem { Malformed, BadSignature, Expired };

// The token text "header.payload.signature" for these claims.
[[nodiscard]] std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

// The claims of a token whose header names HS256, whose signature holds under `secret` and whose
// `exp` (seconds since 1970, required) lies after `now`.
[[nodiscard]] std::expected<nlohmann::json, TokenProblem> verify_jwt(std::string_view token, std::string_view secret,
                                                                     std::int64_t now);

// Seconds since 1970 by the system clock.
[[nodiscard]] std::int64_t unix_now();

}  // namespace larkspire::backend
