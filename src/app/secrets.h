// The secrets store: small texts under a key, kept in the user's credential store as a counted
// run of chunk entries (`ChunkedSecret`), so a text longer than one entry can hold fits.
//
// Layout of key K: K.0, K.1, ... hold 1000 characters each (the last the rest), written first, in
// order; K.n holds their count in decimal and is written last: a secret is present exactly when K.n
// is. Every store failure is one message, "keyring unreachable"; details are dropped.
//
// Thread: the main thread, one operation at a time (operations on one key must not interleave).
// Texts are never logged; copies made here are wiped before they are freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_message.h"
#include "platform/credentials.h"

namespace larkspire::app {

inline constexpr std::size_t max_secret_key_length = 100;
inline constexpr std::size_t secret_chunk_characters = 1000;
inline constexpr std::size_t max_secret_chunks = 64;

// 1 to 100 characters of ASCII letters, digits, ".", "_" and "-"; otherwise invalid_secret_key.
[[nodiscard]] Result<void> validate_secret_key(std::string_view key);

// A secret cut into its chunks, each a view into the value it was cut from.
struct ChunkedSecret {
    std::vector<std::string_view> chunks;

    // Cuts valid UTF-8 at character (Unicode scalar) boundaries, 1000 characters a chunk; the empty
    // text has no chunk. Empty when the value needs more than 64 chunks.
    [[nodiscard]] static std::optional<ChunkedSecret> cut(std::string_view value);

    [[nodiscard]] static std::string count_entry_name(std::string_view key);
    [[nodiscard]] static std::string chunk_entry_name(std::string_view key, std::size_t index);
};

// A count entry's text: ASCII digits after at most one "+", fitting into 64 bits; values above 64
// are taken as 64. Empty for every other text.
[[nodiscard]] std::optional<std::size_t> read_secret_count(std::string_view text);

[[nodiscard]] UserMessage map_credential_error(platform::CredentialError error);

// The client's entry of that name; fails only on the client's limits.
[[nodiscard]] Result<platform::CredentialEntry> open_secret_entry(platform::CredentialStore& store,
                                                                  std::string_view entry_name);
// The entry's text, or none when there is no such entry.
[[nodiscard]] Result<std::optional<std::string>> read_secret_entry(platform::CredentialStore& store,
                                                                   std::string_view entry_name);
// Removes the entry; an absent entry counts as removed.
[[nodiscard]] Result<void> delete_secret_entry(platform::CredentialStore& store, std::string_view entry_name);
[[nodiscard]] Result<void> write_secret_entry(platform::CredentialStore& store, std::string_view entry_name,
                                              std::string_view text);

// Removes K.n first, then the chunks it counted; a failure after K.n is gone leaves the secret absent.
[[nodiscard]] Result<void> delete_secret(platform::CredentialStore& store, std::string_view key);

// The secret's text, or none when it is absent or a counted chunk is missing. An invalid count is
// keyring_unreachable.
[[nodiscard]] Result<std::optional<std::string>> secret_get(platform::CredentialStore& store, std::string_view key);
// Refuses a value over 64,000 characters before touching the store; then removes the old secret and
// writes the new one. A failure while writing leaves the secret absent.
[[nodiscard]] Result<void> secret_set(platform::CredentialStore& store, std::string_view key, std::string_view value);
[[nodiscard]] Result<void> secret_delete(platform::CredentialStore& store, std::string_view key);

}  // namespace larkspire::app
