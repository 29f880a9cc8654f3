/*
 * Signs and checks HS256 tokens. `sign_jwt` joins the base64url header and claims and appends the
 * HMAC of that text. `verify_jwt` splits at the first and last dots, decodes the three parts and
 * parses them with the same bounds as request bodies. It then requires alg HS256, compares the
 * signature in constant time and checks `exp`.
 */
#include "jwt.h"

#include <chrono>

#include "crypto.h"
#include "json_body.h"

namespace larkspire::backend {

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
    // The header never changes, so it is encoded once.
    static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
    std::string signing_input = header + "." + base64url_encode(claims.dump());
    return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

std::expected<nlohmann::json, TokenProblem> verify_jwt(std::string_view token, std::string_view secret,
                                                       std::int64_t now) {
    const auto first_dot = token.find('.');
    const auto last_dot = token.rfind('.');
    // A single dot, or none, cannot hold three parts.
    if (first_dot == std::string_view::npos || first_dot == last_dot) return std::unexpected(TokenProblem::Malformed);
    const auto header_text = base64url_decode(token.substr(0, first_dot));
    const auto payload_text = base64url_decode(token.substr(first_dot + 1, last_dot - first_dot - 1));
    const auto signature = base64url_decode(token.substr(last_dot + 1));
    if (!header_text || !payload_text || !signature) return std::unexpected(TokenProblem::Malformed);
    // Read before the signature is checked, so as bounded as any body.
    const auto header = parse_client_json(*header_text);
    auto claims = parse_client_json(*payload_text);
    if (!header || !claims || !header->is_object() || !claims->is_object()) {
        return std::unexpected(TokenProblem::Malformed);
    }
    // Only HS256: a token that names another algorithm ("none" included) is never checked as one.
    const auto algorithm = header->find("alg");
    if (algorithm == header->end() || *algorithm != "HS256") return std::unexpected(TokenProblem::BadSignature);
    // The HMAC covers the token's own text up to the last dot, exactly as received.
    if (!equal_in_constant_time(*signature, hmac_sha256(secret, token.substr(0, last_dot)))) {
        return std::unexpected(TokenProblem::BadSignature);
    }
    const auto expiry = claims->find("exp");
    // A missing or non-numeric `exp` is Malformed, not Expired.
    if (expiry == claims->end() || !expiry->is_number()) return std::unexpected(TokenProblem::Malformed);
    // Compared as double so a fractional `exp` works. A token whose `exp` equals `now` is expired:
    // `exp` 1000 at `now` 1000 gives Expired.
    if (expiry->get<double>() <= static_cast<double>(now)) return std::unexpected(TokenProblem::Expired);
    return std::move(*claims);
}

// Truncated to whole seconds.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace larkspire::backend
