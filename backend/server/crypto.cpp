/*
 * Wraps libsodium for random tokens and digit codes, Base64 in both alphabets, HMAC-SHA256 and
 * comparison, and hands SHA-256 to packages::sha256_hex. crypto_ready must have answered true
 * before the random functions are used.
 */
#include "crypto.h"

#include <sodium.h>

#include <span>
#include <vector>

#include "packages/digest.h"

namespace larkspire::backend {

namespace {

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string encode(std::string_view bytes, int variant) {
    // sodium_base64_encoded_len counts a terminating zero: 24 bytes in the URL-safe variant
    // without padding give 33, trimmed to 32 characters.
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes_of(bytes), bytes.size(), variant);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

}  // namespace

bool crypto_ready() {
    // A function-local static, so sodium_init runs once even when the first calls come at the same
    // time.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string random_token(std::size_t size) {
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return base64url_encode(bytes);
}

std::string random_digits(std::size_t digits) {
    std::string code;
    // randombytes_uniform(10) draws 0 to 9 without modulo bias, and leading zeros stay, as in
    // "004217".
    for (std::size_t index = 0; index < digits; ++index)
        code.push_back(static_cast<char>('0' + randombytes_uniform(10)));
    return code;
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

std::string base64_encode(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::optional<std::string> base64url_decode(std::string_view text) {
    // Three bytes per four characters, plus three for a final partial group: 32 characters allow
    // 27 bytes, of which 24 are kept.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t decoded = 0;
    const char* end = nullptr;
    // Besides a decoding error, any text left unread after the last valid character makes the
    // result nullopt.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &decoded, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(decoded);
    return bytes;
}

std::string sha256_text_hex(std::string_view text) { return packages::sha256_hex(std::as_bytes(std::span(text))); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
    std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, bytes_of(key), key.size());
    crypto_auth_hmacsha256_update(&state, bytes_of(message), message.size());
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
    return mac;
}

bool equal_in_constant_time(std::string_view left, std::string_view right) {
    // Texts of different lengths answer false at once, without comparing bytes.
    return left.size() == right.size() && sodium_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace larkspire::backend
