// Signs package statements with the development package-signing key of the test fixtures, whose
// public half is the build's default package key. For tests only.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::testing {

// The 32-byte Ed25519 seed from tests/fixtures/package-signing-test-key.pem. Throws on a bad file.
std::array<unsigned char, 32> package_signing_seed();

// "<context tag>\n<slug>\n<version>\n<digest>", built here independently of the product's code.
std::string package_statement_text(std::string_view slug, std::string_view version, std::string_view digest_hex);

// The raw 64-byte signature (R then s) of `message` with the development key.
std::array<unsigned char, 64> sign_with_package_key(std::span<const unsigned char> message);

// The Base64 (standard alphabet, padded) signature of the statement, as the interface sends it.
std::string sign_package_statement(std::string_view slug, std::string_view version, std::string_view digest_hex);

std::string base64_encode(std::span<const unsigned char> bytes);

}  // namespace larkspire::testing
