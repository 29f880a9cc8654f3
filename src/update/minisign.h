// Verification of minisign signatures: the legacy form ("Ed", Ed25519 over the file itself) and the
// prehashed form ("ED", Ed25519 over the file's BLAKE2b-512), the key id, and the global signature
// over the signature and its trusted comment. Pure functions, safe on any thread at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace larkspire::update {

struct MinisignPublicKey {
    std::array<std::byte, 8> key_id{};
    std::array<std::byte, 32> key{};
};

// Reads a minisign public-key file: "untrusted comment: ..." and the key line (Base64 of "Ed", the
// key id and the Ed25519 key), each ending in a line break. Anything else is none.
[[nodiscard]] std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view file_text);

// Reads the update-signing key setting: the Base64 text (152 characters) of a public-key file.
[[nodiscard]] std::optional<MinisignPublicKey> read_minisign_public_key_setting(std::string_view setting);

enum class SignatureCheck {
    Valid,
    Malformed,       // not the four lines of a signature file, bad Base64, unknown algorithm
    OtherKey,        // made by a key with another id
    ContentChanged,  // the signature does not match the content
    CommentChanged,  // the global signature does not match the signature and trusted comment
};

// Checks `signature_file_text` (the text of a ".minisig" file) over `content` with `key`.
// Only Valid accepts the content.
[[nodiscard]] SignatureCheck verify_minisign(const MinisignPublicKey& key, std::string_view signature_file_text,
                                             std::span<const std::byte> content);

}  // namespace larkspire::update
