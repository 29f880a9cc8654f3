#include "packages/signature.h"

#include <sodium.h>

#include <array>
#include <string>

#include "build_settings.h"

namespace larkspire::packages {

namespace {

constexpr std::size_t public_key_size = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signature_size = crypto_sign_BYTES;
static_assert(public_key_size == 32 && signature_size == 64);

bool sodium_ready() {
    // sodium_init is itself thread-safe; the static keeps it to one call per process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The UTF-8 encodings of the characters with the White_Space property.
constexpr std::array<std::string_view, 25> white_space_encodings{
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",         "\x20",         "\xC2\x85",
    "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::size_t leading_white_space(std::string_view text) {
    for (auto encoding : white_space_encodings) {
        if (text.starts_with(encoding)) return encoding.size();
    }
    return 0;
}

std::size_t trailing_white_space(std::string_view text) {
    for (auto encoding : white_space_encodings) {
        if (text.ends_with(encoding)) return encoding.size();
    }
    return 0;
}

std::string package_statement(std::string_view slug, std::string_view version, std::string_view digest) {
    std::string statement;
    statement.reserve(build_settings::package_context_tag.size() + slug.size() + version.size() + digest.size() + 3);
    statement.append(build_settings::package_context_tag).append("\n");
    statement.append(slug).append("\n");
    statement.append(version).append("\n");
    statement.append(digest);
    return statement;
}

const unsigned char* bytes_of(std::span<const std::byte> bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace

std::optional<std::vector<std::byte>> decode_base64_strict(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // libsodium's decoder without ignored characters and with required padding is exactly the strict
    // form: it refuses foreign characters, wrong or missing padding, text after it, and set pad bits.
    std::vector<std::byte> bytes(text.size() / 4 * 3 + 3);
    std::size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    if (end != text.data() + text.size()) return std::nullopt;
    bytes.resize(decoded);
    return bytes;
}

std::string_view trim_unicode_white_space(std::string_view utf8) {
    while (std::size_t size = leading_white_space(utf8)) utf8.remove_prefix(size);
    while (std::size_t size = trailing_white_space(utf8)) utf8.remove_suffix(size);
    return utf8;
}

bool verify_ed25519_strict(std::span<const std::byte> public_key, std::span<const std::byte> message,
                           std::span<const std::byte> signature) {
    if (public_key.size() != public_key_size || signature.size() != signature_size) return false;
    if (!sodium_ready()) return false;
    // libsodium 1.0.18 (built without ED25519_COMPAT) applies every strict rule itself: s < L,
    // R and A checked against the small-order encodings (sign bit ignored), A canonical and on the
    // curve, and [s]B - [k]A compared with R's bytes, so an R not on the curve or not canonical never
    // matches. The tests pin each rule with a crafted vector.
    return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(), bytes_of(public_key)) ==
           0;
}

bool verify_package_signature(std::string_view signature, std::string_view slug, std::string_view version,
                              std::string_view digest) {
    // Decoded anew on every call: the key is a constant, and a damaged one must fail every check.
    auto public_key = decode_base64_strict(trim_unicode_white_space(build_settings::package_public_key));
    if (!public_key || public_key->size() != public_key_size) return false;
    auto signature_bytes = decode_base64_strict(trim_unicode_white_space(signature));
    if (!signature_bytes || signature_bytes->size() != signature_size) return false;
    const std::string statement = package_statement(slug, version, digest);
    return verify_ed25519_strict(*public_key, std::as_bytes(std::span(statement)), *signature_bytes);
}

}  // namespace larkspire::packages
