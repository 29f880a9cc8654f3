/*
 * Tests the secrets layer, which stores one value as numbered chunk entries plus a count entry,
 * against a MemoryCredentialStore. That store's entries map shows what is left after each step,
 * its calls list records every read, delete and write as text such as "read k.n", and fail_on_call
 * makes the call with that number fail. Together they pin down key and count parsing, cutting by
 * characters into at most 64 chunks of 1,000, limits checked before any call, and the exact order
 * set and delete follow, including what each failure leaves behind.
 */
#include "app/secrets.h"

#include <gtest/gtest.h>

#include "support/memory_credential_store.h"

namespace larkspire::app {
namespace {

using Entries = std::map<std::string, std::string>;
using testing::MemoryCredentialStore;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 code units

TEST(SecretKey, accepts_letters_digits_dot_underscore_and_hyphen_up_to_100_characters) {
    for (const std::string& key :
         {std::string("a"), std::string("input.pdf-merge.api_key"), std::string(100, 'k'), std::string("A-Z_0.9")}) {
        EXPECT_TRUE(validate_secret_key(key)) << key;
    }
}

// Refused forms include a non-ASCII letter, a backslash and a zero byte kept by an explicit
// length; each gives invalid_secret_key.
TEST(SecretKey, refuses_empty_too_long_and_foreign_characters) {
    for (const std::string& key :
         {std::string(""), std::string(101, 'k'), std::string("a b"), std::string("a/b"), std::string("a:b"),
          std::string("gr\xC3\xBCn"), std::string("a\\b"), std::string("a\0b", 3)}) {
        auto result = validate_secret_key(key);
        ASSERT_FALSE(result) << key;
        EXPECT_EQ(result.error(), messages::invalid_secret_key);
    }
}

// Leading zeros are allowed at any length, so the long zero-padded text reads as 3, and any larger
// count, even the twenty-digit one, is capped at 64 rather than refused.
TEST(SecretCount, reads_digits_with_an_optional_plus_and_caps_at_64) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"0", 0},
        {"2", 2},
        {"+2", 2},
        {"007", 7},
        {"64", 64},
        {"65", 64},
        {"100", 64},
        {"18446744073709551615", 64},
        {"000000000000000000000000003", 3},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(read_secret_count(text), count) << text;
}

// The twenty-digit text ending 616 is refused though the one ending 615 caps at 64; any sign but
// one leading plus, and any space, letter or point, is refused too.
TEST(SecretCount, refuses_every_other_form) {
    for (std::string_view text : {"", "+", "-", "-1", "++2", " 2", "2 ", "2a", "0x2", "1.0", "18446744073709551616",
                                  "99999999999999999999999"}) {
        EXPECT_EQ(read_secret_count(text), std::nullopt) << text;
    }
}

// Lengths are in characters: 1,001 needs two chunks, 64,000 exactly 64, and 64,000 emoji still
// pass though they are 256,000 bytes.
TEST(ChunkedSecret, cuts_every_1000_characters_and_refuses_more_than_64_chunks) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {1, 1}, {1000, 1}, {1001, 2}, {64000, 64}};
    for (const auto& [length, chunks] : cases) {
        auto secret = ChunkedSecret::cut(std::string(length, 'x'));
        ASSERT_TRUE(secret) << length;
        EXPECT_EQ(secret->chunks.size(), chunks) << length;
    }
    EXPECT_FALSE(ChunkedSecret::cut(std::string(64001, 'x')));
    EXPECT_FALSE(ChunkedSecret::cut(repeat(emoji, 64001)));
    EXPECT_TRUE(ChunkedSecret::cut(repeat(emoji, 64000)));
}

TEST(ChunkedSecret, cuts_at_character_boundaries_never_inside_one) {
    // 999 two-byte characters and one emoji make exactly 1,000 characters, so the emoji closes
    // chunk 0 whole and chunk 1 starts at "ab"; no byte sequence is split.
    const std::string value = repeat("\xC3\xA9", 999) + emoji + "ab" + emoji;  // é x 999, then 4 more
    auto secret = ChunkedSecret::cut(value);
    ASSERT_TRUE(secret);
    ASSERT_EQ(secret->chunks.size(), 2u);
    EXPECT_EQ(secret->chunks[0], repeat("\xC3\xA9", 999) + emoji);
    EXPECT_EQ(secret->chunks[1], "ab" + emoji);
}

// Key "a.0" gets count "a.0.n" and chunks from "a.0.0" on, so it shares no entry with key "a" even
// though "a.0" is a's first chunk.
TEST(ChunkedSecret, entry_names_of_different_keys_never_collide) {
    EXPECT_EQ(ChunkedSecret::count_entry_name("a"), "a.n");
    EXPECT_EQ(ChunkedSecret::chunk_entry_name("a", 0), "a.0");
    EXPECT_EQ(ChunkedSecret::chunk_entry_name("a", 63), "a.63");
    EXPECT_EQ(ChunkedSecret::count_entry_name("a.0"), "a.0.n");
}

// Names up to 513 characters are accepted and the target appends ".ch.larkspire.test"; text is
// limited to 1,280 UTF-16 code units, so 1,281 ASCII characters or 641 emoji (1,282 units) are
// refused with no call recorded.
TEST(CredentialStore, checks_its_limits_before_any_call) {
    MemoryCredentialStore store;
    EXPECT_EQ(store.open_entry(std::string(514, 'e')).error(), platform::CredentialError::LimitExceeded);
    auto entry = store.open_entry(std::string(513, 'e'));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->target_name(), std::string(513, 'e') + ".ch.larkspire.test");

    EXPECT_EQ(store.write(*entry, std::string(1281, 'x')).error(), platform::CredentialError::LimitExceeded);
    EXPECT_EQ(store.write(*entry, repeat(emoji, 641)).error(), platform::CredentialError::LimitExceeded);
    EXPECT_TRUE(store.calls.empty());
    EXPECT_TRUE(store.write(*entry, std::string(1280, 'x')));
    EXPECT_TRUE(store.write(*entry, repeat(emoji, 640)));
}

TEST(SecretStore, round_trips_values_of_every_size_up_to_64000_characters) {
    // The sizes hit each edge: empty, one full chunk, one past it, the 64-chunk maximum, 3,000
    // three-byte characters over three chunks, and 280 emoji plus 720 letters, one chunk of
    // exactly 1,280 code units.
    for (const std::string& value :
         {std::string(), std::string("s3cr\xC3\xA9t"), std::string(1000, 'a'), std::string(1001, 'b'),
          std::string(64000, 'c'), repeat("\xE2\x82\xAC", 3000), repeat(emoji, 280) + std::string(720, 'd')}) {
        MemoryCredentialStore store;
        ASSERT_TRUE(secret_set(store, "k", value)) << value.size();
        auto read = secret_get(store, "k");
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->has_value()) << value.size();
        EXPECT_EQ(**read, value);
    }
}

TEST(SecretStore, the_empty_text_is_a_count_entry_alone_and_reads_back_as_empty) {
    MemoryCredentialStore store;
    ASSERT_TRUE(secret_set(store, "k", ""));
    // The empty value stores only a count of "0" and reads back as the empty text, not as absent.
    EXPECT_EQ(store.entries, (Entries{{"k.n", "0"}}));
    EXPECT_EQ(secret_get(store, "k").value(), std::optional<std::string>(""));
}

TEST(SecretStore, a_value_of_1001_characters_is_two_chunks_and_the_count) {
    MemoryCredentialStore store;
    ASSERT_TRUE(secret_set(store, "k", std::string(1000, 'a') + "b"));
    EXPECT_EQ(store.entries, (Entries{{"k.n", "2"}, {"k.0", std::string(1000, 'a')}, {"k.1", "b"}}));
}

TEST(SecretStore, a_value_over_64000_characters_is_refused_before_the_store_is_touched) {
    MemoryCredentialStore store;
    ASSERT_TRUE(secret_set(store, "k", "old"));
    store.calls.clear();
    // Too large is refused before any call, so unlike an over-limit chunk the old value survives.
    EXPECT_EQ(secret_set(store, "k", std::string(64001, 'x')).error(), messages::secret_too_large);
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(secret_get(store, "k").value(), std::optional<std::string>("old"));
}

TEST(SecretStore, a_chunk_over_the_entry_limit_fails_and_leaves_the_key_absent) {
    MemoryCredentialStore store;
    ASSERT_TRUE(secret_set(store, "k", "old"));
    // 281 emoji and 719 letters are 1,000 characters, one chunk, but 562 plus 719 make 1,281 code
    // units; set had already removed the old entries when the write failed, so nothing is left.
    const std::string value = repeat(emoji, 281) + std::string(719, 'a');  // 1,281 code units
    EXPECT_EQ(secret_set(store, "k", value).error(), messages::keyring_unreachable);
    EXPECT_TRUE(store.entries.empty());
    EXPECT_EQ(secret_get(store, "k").value(), std::nullopt);
}

TEST(SecretStore, replacing_five_chunks_by_two_leaves_exactly_the_count_and_two_chunks) {
    MemoryCredentialStore store;
    // 4,500 characters make five chunks and a count; the two-chunk replacement must also remove
    // chunks 2 to 4.
    ASSERT_TRUE(secret_set(store, "k", std::string(4500, 'o')));
    ASSERT_EQ(store.entries.size(), 6u);
    ASSERT_TRUE(secret_set(store, "k", std::string(1500, 'n')));
    EXPECT_EQ(store.entries, (Entries{{"k.n", "2"}, {"k.0", std::string(1000, 'n')}, {"k.1", std::string(500, 'n')}}));
}

TEST(SecretStore, keys_that_extend_each_other_keep_their_own_entries) {
    MemoryCredentialStore store;
    ASSERT_TRUE(secret_set(store, "a", "first"));
    ASSERT_TRUE(secret_set(store, "a.0", "second"));
    EXPECT_EQ(secret_get(store, "a").value(), std::optional<std::string>("first"));
    ASSERT_TRUE(secret_delete(store, "a.0"));
    // Deleting "a.0" touches only "a.0.n" and "a.0.0"; a's count and its chunk "a.0" stay.
    EXPECT_EQ(store.entries, (Entries{{"a.n", "1"}, {"a.0", "first"}}));
}

TEST(SecretStore, a_key_never_stored_reads_as_null_and_deletes_quietly) {
    MemoryCredentialStore store;
    EXPECT_EQ(secret_get(store, "never").value(), std::nullopt);
    EXPECT_TRUE(secret_delete(store, "never"));
    // With no count entry, get reads only the count, and delete reads it and then removes it
    // without reaching for any chunk.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"read never.n", "read never.n", "delete never.n"}));
}

TEST(SecretStore, an_invalid_key_is_refused_before_the_store_is_touched) {
    MemoryCredentialStore store;
    EXPECT_EQ(secret_get(store, "a b").error(), messages::invalid_secret_key);
    EXPECT_EQ(secret_set(store, std::string(101, 'k'), "v").error(), messages::invalid_secret_key);
    EXPECT_EQ(secret_delete(store, "").error(), messages::invalid_secret_key);
    EXPECT_TRUE(store.calls.empty());
}

TEST(SecretStore, count_forms_are_read_as_the_count_rules_say) {
    MemoryCredentialStore store;
    // A count of "+2" reads two chunks and the extra "k.2" is ignored.
    store.entries = {{"k.n", "+2"}, {"k.0", "ab"}, {"k.1", "cd"}, {"k.2", "left over"}};
    EXPECT_EQ(secret_get(store, "k").value(), std::optional<std::string>("abcd"));

    store.entries = {{"k.n", "007"}};
    for (int i = 0; i < 7; ++i) store.entries["k." + std::to_string(i)] = std::to_string(i);
    EXPECT_EQ(secret_get(store, "k").value(), std::optional<std::string>("0123456"));

    // A count of 100 is capped to 64, so get joins k.0 to k.63 and delete removes those and the
    // count, leaving k.64.
    store.entries = {{"k.n", "100"}};
    for (int i = 0; i < 65; ++i) store.entries["k." + std::to_string(i)] = "x";
    EXPECT_EQ(secret_get(store, "k").value(), std::optional<std::string>(std::string(64, 'x')));
    ASSERT_TRUE(secret_delete(store, "k"));
    EXPECT_EQ(store.entries, (Entries{{"k.64", "x"}}));
}

TEST(SecretStore, an_invalid_count_makes_get_fail_and_delete_remove_the_count_alone) {
    // Counts that do not parse make get fail, while delete removes only the count, since it cannot
    // tell how many chunks there are.
    for (std::string count : {" 2", "2a", "-1", "", "18446744073709551616"}) {
        MemoryCredentialStore store;
        store.entries = {{"k.n", count}, {"k.0", "ab"}, {"k.1", "cd"}};
        EXPECT_EQ(secret_get(store, "k").error(), messages::keyring_unreachable) << count;
        ASSERT_TRUE(secret_delete(store, "k"));
        EXPECT_EQ(store.entries, (Entries{{"k.0", "ab"}, {"k.1", "cd"}})) << count;
    }
}

TEST(SecretStore, a_missing_chunk_below_the_count_reads_as_null) {
    MemoryCredentialStore store;
    // Chunk k.1 is missing below a count of 3: get stops at the first gap, reads nothing after it
    // and answers absent.
    store.entries = {{"k.n", "3"}, {"k.0", "a"}, {"k.2", "c"}};
    EXPECT_EQ(secret_get(store, "k").value(), std::nullopt);
    EXPECT_EQ(store.calls, (std::vector<std::string>{"read k.n", "read k.0", "read k.1"}));
}

TEST(SecretStore, set_reads_deletes_and_writes_in_order) {
    MemoryCredentialStore store;
    store.entries = {{"k.n", "2"}, {"k.0", "o"}, {"k.1", "o"}};
    // The count is deleted first and written last, so between them the key has no count and reads
    // as absent rather than half-written.
    ASSERT_TRUE(secret_set(store, "k", std::string(1001, 'n')));
    EXPECT_EQ(store.calls, (std::vector<std::string>{"read k.n", "delete k.n", "delete k.0", "delete k.1", "write k.0",
                                                     "write k.1", "write k.n"}));
}

// An old secret of two chunks replaced by a new one of two chunks; the call numbered `failing` fails.
TEST(SecretStore, a_failure_in_each_step_of_set_leaves_what_was_done_before_it) {
    // Calls are numbered from 1 in the order of the test above; failing=5, the first write, leaves
    // nothing because the old count and both chunks are already gone.
    const std::string old0(1000, 'o'), new0(1000, 'n');
    const Entries old_secret{{"k.n", "2"}, {"k.0", old0}, {"k.1", "o"}};
    struct Case {
        std::size_t failing;
        Entries left;
    };
    const Case cases[] = {
        {1, old_secret},                     // read k.n
        {2, old_secret},                     // delete k.n
        {3, {{"k.0", old0}, {"k.1", "o"}}},  // delete k.0
        {4, {{"k.1", "o"}}},                 // delete k.1
        {5, {}},                             // write k.0
        {6, {{"k.0", new0}}},                // write k.1
        {7, {{"k.0", new0}, {"k.1", "n"}}},  // write k.n
    };
    for (const auto& [failing, left] : cases) {
        MemoryCredentialStore store;
        store.entries = old_secret;
        store.fail_on_call = failing;
        EXPECT_EQ(secret_set(store, "k", new0 + "n").error(), messages::keyring_unreachable) << failing;
        // The failing call is recorded too, so the call count equals its number and nothing
        // follows it.
        EXPECT_EQ(store.calls.size(), failing) << "no call after the failure";
        EXPECT_EQ(store.entries, left) << failing;
    }
}

TEST(SecretStore, a_failure_in_each_step_of_delete_stops_there) {
    // Delete's calls are read k.n, delete k.n, delete k.0, delete k.1, so a failing removal keeps
    // the entries after it.
    const Entries secret{{"k.n", "2"}, {"k.0", "a"}, {"k.1", "b"}};
    const std::pair<std::size_t, Entries> cases[] = {
        {1, secret}, {2, secret}, {3, {{"k.0", "a"}, {"k.1", "b"}}}, {4, {{"k.1", "b"}}}};
    for (const auto& [failing, left] : cases) {
        MemoryCredentialStore store;
        store.entries = secret;
        store.fail_on_call = failing;
        EXPECT_EQ(secret_delete(store, "k").error(), messages::keyring_unreachable) << failing;
        EXPECT_EQ(store.calls.size(), failing);
        EXPECT_EQ(store.entries, left) << failing;
    }
}

TEST(SecretStore, a_failed_read_in_get_answers_unreachable_and_stops) {
    // Calls 1 to 3 are the reads of k.n, k.0 and k.1; any failure ends get at once.
    for (std::size_t failing : {1u, 2u, 3u}) {
        MemoryCredentialStore store;
        store.entries = {{"k.n", "2"}, {"k.0", "a"}, {"k.1", "b"}};
        store.fail_on_call = failing;
        EXPECT_EQ(secret_get(store, "k").error(), messages::keyring_unreachable) << failing;
        EXPECT_EQ(store.calls.size(), failing);
    }
}

TEST(SecretStore, chunks_already_gone_count_as_deleted) {
    MemoryCredentialStore store;
    // Count 3 with k.0 and k.1 already gone: delete treats their absence as done and goes on to
    // remove k.2.
    store.entries = {{"k.n", "3"}, {"k.2", "c"}};
    ASSERT_TRUE(secret_delete(store, "k"));
    EXPECT_TRUE(store.entries.empty());
}

}  // namespace
}  // namespace larkspire::app
