// The package-signing key: an Ed25519 private key in a PEM file (PKCS #8, as OpenSSL writes it),
// and the signature of the package statement "<context tag>\n<slug>\n<version>\n<digest>" that
// the program checks before it installs a package.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace larkspire::backend {

struct SigningKey {
    std::string seed;        // 32 bytes
    std::string public_key;  // 32 bytes
    std::string secret_key;  // 64 bytes, libsodium's form
};

[[nodiscard]] std::expected<SigningKey, std::string> read_signing_key(const std::filesystem::path& pem_file);
// A new key written to `pem_file` (created, never replaced, readable by its owner only).
[[nodiscard]] std::expected<SigningKey, std::string> create_signing_key(const std::filesystem::path& pem_file);

// The statement the program verifies: the parts joined by line feeds, no line feed at the end.
[[nodiscard]] std::string package_statement(std::string_view context_tag, std::string_view slug,
                                            std::string_view version, std::string_view digest_hex);
// The Base64 text (88 characters) of the Ed25519 signature of `message`.
[[nodiscard]] std::string sign_base64(const SigningKey& key, std::string_view message);
[[nodiscard]] std::string public_key_base64(const SigningKey& key);

}  // namespace larkspire::backend
