/*
 * Reads minisign public keys, either from key file text or from a base64 setting holding that
 * text, and checks minisign signature files against content. Text is split into lines that must
 * each end in a line feed; each base64 line is strictly decoded to an exact byte length, and its
 * first two bytes name the algorithm. Verification runs in a fixed order: format, key id, the
 * signature over the content (or over its BLAKE2b-512 hash for prehashed signatures), then the
 * global signature over the signature bytes and the trusted comment. The first check that fails
 * decides the result.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packages/signature.h"

namespace larkspire::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// The setting is rejected at any other length before it is decoded.
constexpr std::size_t setting_length = 152;

// The file's lines, each of which must end in a line feed (a carriage return before it is
// dropped, as minisign itself writes on Windows).
std::optional<std::vector<std::string_view>> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        // Text whose last line has no line feed is refused; empty text gives no lines.
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

// minisign accepts a signature file without the last line break; so do we.
std::string_view with_final_line_break(std::string_view text, std::string& storage) {
    if (text.ends_with('\n')) return text;
    storage.assign(text).push_back('\n');
    return storage;
}

template <std::size_t N>
std::optional<std::array<std::byte, N>> decode_exactly(std::string_view base64) {
    auto bytes = packages::decode_base64_strict(base64);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::byte, N> result;
    std::ranges::copy(*bytes, result.begin());
    return result;
}

bool algorithm_is(std::span<const std::byte> bytes, std::string_view name) {
    // Compares only the first two bytes with the first two characters of name, which must have at
    // least two.
    return bytes.size() >= 2 && static_cast<char>(bytes[0]) == name[0] && static_cast<char>(bytes[1]) == name[1];
}

}  // namespace

std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (!lines || lines->size() != 2 || !(*lines)[0].starts_with(untrusted_prefix)) return std::nullopt;
    // 42 bytes: algorithm (2), key id (8) and key (32), matching the offsets copied below.
    auto bytes = decode_exactly<42>((*lines)[1]);
    if (!bytes || !algorithm_is(*bytes, "Ed")) return std::nullopt;
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::optional<MinisignPublicKey> read_minisign_public_key_setting(std::string_view setting) {
    if (setting.size() != setting_length) return std::nullopt;
    auto file = packages::decode_base64_strict(setting);
    if (!file) return std::nullopt;
    return read_minisign_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

SignatureCheck verify_minisign(const MinisignPublicKey& key, std::string_view signature_file_text,
                               std::span<const std::byte> content) {
    std::string storage;
    auto lines = lines_of(with_final_line_break(signature_file_text, storage));
    if (!lines || lines->size() != 4 || !(*lines)[0].starts_with(untrusted_prefix) ||
        !(*lines)[2].starts_with(trusted_prefix))
        return SignatureCheck::Malformed;
    // Algorithm (2 bytes), key id (8), signature (64).
    auto signature = decode_exactly<74>((*lines)[1]);
    auto global_signature = decode_exactly<64>((*lines)[3]);
    if (!signature || !global_signature) return SignatureCheck::Malformed;
    // ED marks a signature over the content's 64-byte BLAKE2b hash; Ed marks one over the content
    // itself.
    const bool prehashed = algorithm_is(*signature, "ED");
    if (!prehashed && !algorithm_is(*signature, "Ed")) return SignatureCheck::Malformed;
    // Bytes 2 to 9 carry the signing key's id; a different id means another key signed, and this
    // is checked before any cryptography.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) return SignatureCheck::OtherKey;

    const auto signature_bytes = std::span(*signature).subspan(10);
    std::array<std::byte, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::byte> signed_message = content;
    if (prehashed) {
        static_assert(crypto_generichash_BYTES_MAX == 64);
        // A failed libsodium start or hash is reported as ContentChanged, never as Valid.
        if (sodium_init() < 0 ||
            crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                               reinterpret_cast<const unsigned char*>(content.data()), content.size(), nullptr, 0) != 0)
            return SignatureCheck::ContentChanged;
        signed_message = digest;
    }
    if (!packages::verify_ed25519_strict(key.key, signed_message, signature_bytes))
        return SignatureCheck::ContentChanged;

    const std::string_view trusted_comment = (*lines)[2].substr(trusted_prefix.size());
    // The global signature covers the 64 signature bytes followed by the trusted comment's text,
    // without its prefix.
    std::vector<std::byte> global_message(signature_bytes.begin(), signature_bytes.end());
    const auto comment_bytes = std::as_bytes(std::span(trusted_comment));
    global_message.insert(global_message.end(), comment_bytes.begin(), comment_bytes.end());
    if (!packages::verify_ed25519_strict(key.key, global_message, *global_signature))
        return SignatureCheck::CommentChanged;
    return SignatureCheck::Valid;
}

}  // namespace larkspire::update
