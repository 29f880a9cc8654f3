#include "packages/digest.h"

#include <sodium.h>

#include <algorithm>

namespace larkspire::packages {

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string sha256_hex(std::span<const std::byte> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex(2 * sizeof digest, '\0');
    // sodium_bin2hex writes lower-case digits and a terminating NUL, which the string's own buffer holds.
    sodium_bin2hex(hex.data(), hex.size() + 1, digest, sizeof digest);
    return hex;
}

bool digest_matches(std::string_view expected, std::string_view computed_hex) {
    return expected.size() == computed_hex.size() &&
           std::ranges::equal(expected, computed_hex, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

}  // namespace larkspire::packages
