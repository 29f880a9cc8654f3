#include "packages/digest.h"

#include <sodium.h>

#include "common/ascii_case.h"

namespace larkspire::packages {

std::string sha256_hex(std::span<const std::byte> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex(2 * sizeof digest, '\0');
    // sodium_bin2hex writes lower-case digits and a terminating NUL, which the string's own buffer holds.
    sodium_bin2hex(hex.data(), hex.size() + 1, digest, sizeof digest);
    return hex;
}

bool digest_matches(std::string_view expected, std::string_view computed_hex) {
    return equals_ignoring_ascii_case(expected, computed_hex);
}

}  // namespace larkspire::packages
