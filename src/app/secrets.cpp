/*
 * Keeps each secret as chunk entries K.0, K.1, ... plus a count entry K.n, built from single-entry
 * helpers that open, read, write and delete one entry each. secret_set cuts the value with
 * ChunkedSecret::cut, clears the old secret through delete_secret, writes the chunks, and writes
 * the count last. secret_get reads the count with read_secret_count, then reads each chunk in
 * order. Chunk texts read from the store are held in WipedString so their bytes are overwritten
 * when they are dropped.
 */
#include "app/secrets.h"

#include <algorithm>
#include <limits>

#include "platform/secure_memory.h"

namespace larkspire::app {
namespace {

bool is_key_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A byte that starts a character, in UTF-8 (every byte but the continuation bytes 10xxxxxx).
bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// Overwrites the string's size() bytes in place; the string keeps its length.
void wipe(std::string& text) { platform::wipe_memory(text.data(), text.size()); }

// A string of secret text that is wiped when it goes.
struct WipedString {
    std::string text;
    explicit WipedString(const std::string& value) : text(value) {}
    ~WipedString() { wipe(text); }
    // The move hands the buffer over instead of copying the text, so moving an element inside a
    // vector makes no second copy that would need wiping.
    WipedString(WipedString&& other) noexcept : text(std::move(other.text)) {}
    WipedString& operator=(WipedString&&) = delete;
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
};

}  // namespace

Result<void> validate_secret_key(std::string_view key) {
    // Example: "api-token.v2" passes; "", a 101-character key and "a b" each give
    // invalid_secret_key.
    if (key.empty() || key.size() > max_secret_key_length || !std::ranges::all_of(key, is_key_character)) {
        return fail(messages::invalid_secret_key);
    }
    return {};
}

// Counts characters by their lead bytes, so a multi-byte character counts once and is never split.
// Example: 2500 ASCII characters give chunks of 1000, 1000 and 500; 64,000 give 64 chunks; 64,001
// reach one boundary too many and give none.
std::optional<ChunkedSecret> ChunkedSecret::cut(std::string_view value) {
    ChunkedSecret secret;
    std::size_t chunk_start = 0;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!starts_character(value[i])) continue;
        if (characters == secret_chunk_characters) {
            // With 63 chunks already cut, a further boundary means the rest would become a 65th
            // chunk.
            if (secret.chunks.size() + 1 == max_secret_chunks) return std::nullopt;
            secret.chunks.push_back(value.substr(chunk_start, i - chunk_start));
            chunk_start = i;
            characters = 0;
        }
        ++characters;
    }
    // The tail after the last boundary is the final chunk; an empty value pushes nothing and so
    // has zero chunks.
    if (chunk_start < value.size()) secret.chunks.push_back(value.substr(chunk_start));
    return secret;
}

std::string ChunkedSecret::count_entry_name(std::string_view key) { return std::string(key) + ".n"; }

std::string ChunkedSecret::chunk_entry_name(std::string_view key, std::size_t index) {
    return std::string(key) + "." + std::to_string(index);
}

std::optional<std::size_t> read_secret_count(std::string_view text) {
    // Example: "+12" gives 12 and "99" gives 64, while "", "+", "-1" and "1a" give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before value * 10 + digit would pass 2^64 - 1, so an overlong digit run is refused
        // instead of wrapping.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(value, max_secret_chunks));
}

UserMessage map_credential_error(platform::CredentialError) { return messages::keyring_unreachable; }

Result<platform::CredentialEntry> open_secret_entry(platform::CredentialStore& store, std::string_view entry_name) {
    auto entry = store.open_entry(entry_name);
    if (!entry) return fail(map_credential_error(entry.error()));
    return std::move(*entry);
}

Result<std::optional<std::string>> read_secret_entry(platform::CredentialStore& store, std::string_view entry_name) {
    auto entry = open_secret_entry(store, entry_name);
    if (!entry) return fail(entry.error());
    auto text = store.read(*entry);
    if (text) return std::optional<std::string>(std::move(*text));
    // Only NotFound means absent; any other read failure becomes the keyring message.
    if (text.error() == platform::CredentialError::NotFound) return std::optional<std::string>();
    return fail(map_credential_error(text.error()));
}

Result<void> delete_secret_entry(platform::CredentialStore& store, std::string_view entry_name) {
    auto entry = open_secret_entry(store, entry_name);
    if (!entry) return fail(entry.error());
    auto removed = store.remove(*entry);
    if (!removed && removed.error() != platform::CredentialError::NotFound) {
        return fail(map_credential_error(removed.error()));
    }
    return {};
}

Result<void> write_secret_entry(platform::CredentialStore& store, std::string_view entry_name, std::string_view text) {
    auto entry = open_secret_entry(store, entry_name);
    if (!entry) return fail(entry.error());
    auto written = store.write(*entry, text);
    if (!written) return fail(map_credential_error(written.error()));
    return {};
}

Result<void> delete_secret(platform::CredentialStore& store, std::string_view key) {
    if (auto valid = validate_secret_key(key); !valid) return valid;
    const std::string count_name = ChunkedSecret::count_entry_name(key);
    auto count_text = read_secret_entry(store, count_name);
    if (!count_text) return fail(count_text.error());
    // An invalid count still lets the count entry go, so the secret ends up absent.
    std::size_t count = *count_text ? read_secret_count(**count_text).value_or(0) : 0;
    if (auto removed = delete_secret_entry(store, count_name); !removed) return removed;
    for (std::size_t i = 0; i < count; ++i) {
        if (auto removed = delete_secret_entry(store, ChunkedSecret::chunk_entry_name(key, i)); !removed) {
            return removed;
        }
    }
    return {};
}

Result<std::optional<std::string>> secret_get(platform::CredentialStore& store, std::string_view key) {
    if (auto valid = validate_secret_key(key); !valid) return fail(valid.error());
    auto count_text = read_secret_entry(store, ChunkedSecret::count_entry_name(key));
    if (!count_text) return fail(count_text.error());
    if (!*count_text) return std::optional<std::string>();
    std::optional<std::size_t> count = read_secret_count(**count_text);
    if (!count) return fail(messages::keyring_unreachable);

    std::vector<WipedString> chunks;
    chunks.reserve(*count);
    std::size_t total_size = 0;
    for (std::size_t i = 0; i < *count; ++i) {
        auto chunk = read_secret_entry(store, ChunkedSecret::chunk_entry_name(key, i));
        if (!chunk) return fail(chunk.error());
        // A missing chunk below the count: the secret is incomplete and counts as absent.
        if (!*chunk) return std::optional<std::string>();
        total_size += (*chunk)->size();
        chunks.emplace_back(**chunk);
        // The store's copy is wiped once the WipedString holds the text; on an early return above,
        // the vector's destructor wipes the chunks already read.
        wipe(**chunk);
    }
    std::string joined;
    // Reserving the full size keeps joined from reallocating while appending, which would free a
    // buffer of partial secret text without wiping it.
    joined.reserve(total_size);
    for (const WipedString& chunk : chunks) joined += chunk.text;
    // Example: a count of "0" gives a present, empty secret, which is how secret_set stores the
    // empty value.
    return std::optional<std::string>(std::move(joined));
}

Result<void> secret_set(platform::CredentialStore& store, std::string_view key, std::string_view value) {
    if (auto valid = validate_secret_key(key); !valid) return valid;
    std::optional<ChunkedSecret> secret = ChunkedSecret::cut(value);
    if (!secret) return fail(messages::secret_too_large);
    // The old secret goes first, so chunks of an earlier, longer value are not left behind under
    // the new count.
    if (auto removed = delete_secret(store, key); !removed) return removed;
    for (std::size_t i = 0; i < secret->chunks.size(); ++i) {
        auto written = write_secret_entry(store, ChunkedSecret::chunk_entry_name(key, i), secret->chunks[i]);
        if (!written) return written;
    }
    // Written after every chunk, so a failed chunk write leaves no K.n behind.
    return write_secret_entry(store, ChunkedSecret::count_entry_name(key), std::to_string(secret->chunks.size()));
}

Result<void> secret_delete(platform::CredentialStore& store, std::string_view key) { return delete_secret(store, key); }

}  // namespace larkspire::app
