/*
 * Signs package statements with libsodium using the Ed25519 key of a PEM test fixture. Each
 * signing call reads the seed again from the PEM file's Base64 body, expands it into a keypair and
 * makes a detached signature. sign_package_statement chains three steps: statement text, signature
 * over its bytes, and Base64 of that signature. Each entry point calls sodium_init first, which
 * may be called repeatedly.
 */
#include "package_signing.h"

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "build_settings.h"

namespace larkspire::testing {

namespace {

void require_sodium() {
    // sodium_init returns 1 when already initialised, so only a negative result is an error.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
}

std::string read_pem_body(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::string line;
    std::string body;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Armour lines are dropped and the remaining lines joined; the CR is stripped first so
        // CRLF files decode too.
        if (line.starts_with("-----")) continue;
        body += line;
    }
    return body;
}

}  // namespace

std::array<unsigned char, 32> package_signing_seed() {
    require_sodium();
    const std::string body = read_pem_body(LARKSPIRE_FIXTURES_DIR "/package-signing-test-key.pem");
    // Base64 decodes to fewer bytes than it has characters, so the body's length is enough room.
    std::vector<unsigned char> der(body.size());
    std::size_t der_size = 0;
    // No characters are ignored, so any stray whitespace fails the decode; fewer than 32 bytes
    // cannot hold a seed.
    if (sodium_base642bin(der.data(), der.size(), body.data(), body.size(), nullptr, &der_size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        der_size < 32) {
        throw std::runtime_error("package-signing-test-key.pem is not a PEM key");
    }
    // PKCS#8 of an Ed25519 key ends with the OCTET STRING of the 32-byte seed.
    std::array<unsigned char, 32> seed{};
    // Takes the final 32 bytes of the DER.
    std::copy(der.begin() + static_cast<std::ptrdiff_t>(der_size - 32),
              der.begin() + static_cast<std::ptrdiff_t>(der_size), seed.begin());
    return seed;
}

std::string package_statement_text(std::string_view slug, std::string_view version, std::string_view digest_hex) {
    std::ostringstream statement;
    // No newline follows the digest.
    statement << build_settings::package_context_tag << '\n' << slug << '\n' << version << '\n' << digest_hex;
    return statement.str();
}

std::array<unsigned char, 64> sign_with_package_key(std::span<const unsigned char> message) {
    require_sodium();
    const auto seed = package_signing_seed();
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    // The same seed gives the same keypair each call, and Ed25519 signs deterministically, so a
    // message always gets the same signature.
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    std::array<unsigned char, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key.data());
    return signature;
}

std::string sign_package_statement(std::string_view slug, std::string_view version, std::string_view digest_hex) {
    const std::string statement = package_statement_text(slug, version, digest_hex);
    const auto signature =
        sign_with_package_key(std::span(reinterpret_cast<const unsigned char*>(statement.data()), statement.size()));
    return base64_encode(signature);
}

std::string base64_encode(std::span<const unsigned char> bytes) {
    require_sodium();
    // The encoded length counts a terminating NUL, e.g. 88 characters plus 1 for a 64-byte
    // signature.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace larkspire::testing
