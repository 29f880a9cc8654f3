#include "signing_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "crypto.h"

namespace larkspire::backend {

namespace {

// DER of PKCS #8 for Ed25519 up to the 32 seed bytes: SEQUENCE, version 0, algorithm 1.3.101.112,
// OCTET STRING holding an OCTET STRING of 32 bytes.
constexpr std::string_view pkcs8_prefix{"\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16};
constexpr std::string_view pem_begin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view pem_end = "-----END PRIVATE KEY-----";

SigningKey key_from_seed(std::string seed) {
    SigningKey key{std::move(seed), std::string(crypto_sign_PUBLICKEYBYTES, '\0'),
                   std::string(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(key.public_key.data()),
                             reinterpret_cast<unsigned char*>(key.secret_key.data()),
                             reinterpret_cast<const unsigned char*>(key.seed.data()));
    return key;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          "\r\n", &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(decoded);
    return bytes;
}

}  // namespace

std::expected<SigningKey, std::string> read_signing_key(const std::filesystem::path& pem_file) {
    if (!crypto_ready()) return std::unexpected("libsodium cannot be initialised");
    std::ifstream file(pem_file);
    if (!file) return std::unexpected("cannot read the key file " + pem_file.string());
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    const auto begin = text.find(pem_begin);
    const auto end = text.find(pem_end);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return std::unexpected(pem_file.string() + " holds no PEM private key");
    }
    std::string body = text.substr(begin + pem_begin.size(), end - begin - pem_begin.size());
    while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.erase(0, 1);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    const auto der = base64_decode(body);
    if (!der || der->size() != pkcs8_prefix.size() + crypto_sign_SEEDBYTES || !der->starts_with(pkcs8_prefix)) {
        return std::unexpected(pem_file.string() + " holds no Ed25519 private key");
    }
    return key_from_seed(der->substr(pkcs8_prefix.size()));
}

std::expected<SigningKey, std::string> create_signing_key(const std::filesystem::path& pem_file) {
    if (!crypto_ready()) return std::unexpected("libsodium cannot be initialised");
    std::string seed(crypto_sign_SEEDBYTES, '\0');
    randombytes_buf(seed.data(), seed.size());
    SigningKey key = key_from_seed(seed);
    const std::string pem = std::string(pem_begin) + "\n" + base64_encode(std::string(pkcs8_prefix) + seed) + "\n" +
                            std::string(pem_end) + "\n";
    sodium_memzero(seed.data(), seed.size());
    const int descriptor = ::open(pem_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::unexpected("cannot create " + pem_file.string() + " (it must not exist yet)");
    const bool written = ::write(descriptor, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    ::close(descriptor);
    if (!written) return std::unexpected("cannot write " + pem_file.string());
    return key;
}

std::string package_statement(std::string_view context_tag, std::string_view slug, std::string_view version,
                              std::string_view digest_hex) {
    return std::string(context_tag) + "\n" + std::string(slug) + "\n" + std::string(version) + "\n" +
           std::string(digest_hex);
}

std::string sign_base64(const SigningKey& key, std::string_view message) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(key.secret_key.data()));
    return base64_encode(signature);
}

std::string public_key_base64(const SigningKey& key) { return base64_encode(key.public_key); }

}  // namespace larkspire::backend
