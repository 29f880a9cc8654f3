// The system credential store against the real store of each platform (see keyring_client.h).
#include "keyring_client.h"

#include "app/secrets.h"

namespace larkspire::platform {
namespace {

using testing::keyring_test_service;
using testing::KeyringClient;

// Removing an entry that is already gone reports NotFound rather than succeeding, so the last two
// lines check two paths of the same absent state.
TEST_F(KeyringClient, writes_reads_replaces_and_removes_an_entry) {
    const CredentialEntry e = entry("k.0");
    EXPECT_EQ(store->read(e).error(), CredentialError::NotFound);
    ASSERT_TRUE(store->write(e, "first"));
    EXPECT_EQ(store->read(e).value(), "first");
    ASSERT_TRUE(store->write(e, "second"));
    EXPECT_EQ(store->read(e).value(), "second");
    ASSERT_TRUE(store->remove(e));
    EXPECT_EQ(store->read(e).error(), CredentialError::NotFound);
    EXPECT_EQ(store->remove(e).error(), CredentialError::NotFound);
}

TEST_F(KeyringClient, keeps_empty_texts_zero_characters_and_characters_beyond_the_plane) {
    // The second text is built with an explicit length of 3 so its zero byte is kept; the third
    // mixes two-byte characters with a four-byte one that needs a surrogate pair in UTF-16.
    const std::string texts[] = {"", std::string("a\0b", 3), "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"};
    for (const std::string& text : texts) {
        const CredentialEntry e = entry("texts.n");
        ASSERT_TRUE(store->write(e, text));
        EXPECT_EQ(store->read(e).value(), text);
    }
}

TEST_F(KeyringClient, entries_of_another_application_are_not_seen) {
    ASSERT_TRUE(store->write(entry("shared.n"), "mine"));
    // The other store's service is this run's service plus ".other", so a miss there shows entries
    // are kept apart by service, not by entry name alone.
    auto other = make_system_credential_store(keyring_test_service() + ".other");
    EXPECT_EQ(other->read(other->open_entry("shared.n").value()).error(), CredentialError::NotFound);
}

TEST_F(KeyringClient, the_entry_limit_is_checked_before_the_service_is_asked) {
    const CredentialEntry e = entry("limit.0");
    std::string emoji_1281_units;
    // 640 four-byte emoji count two UTF-16 code units each, 1,280 in all, and the trailing "x"
    // makes 1,281, one past the limit; the read afterwards shows no entry was written.
    for (int i = 0; i < 640; ++i) emoji_1281_units += "\xF0\x9F\x98\x80";
    emoji_1281_units += "x";
    EXPECT_EQ(store->write(e, emoji_1281_units).error(), CredentialError::LimitExceeded);
    EXPECT_EQ(store->read(e).error(), CredentialError::NotFound);
}

TEST_F(KeyringClient, a_secret_of_64000_characters_round_trips_through_the_secrets_store) {
    // 64,000 characters is the most secret_set takes, 64 chunks of 1,000; the last line checks
    // that delete removed the chunk entries too.
    const std::string value(64000, 's');
    ASSERT_TRUE(app::secret_set(*store, "big", value));
    EXPECT_EQ(app::secret_get(*store, "big").value(), value);
    ASSERT_TRUE(app::secret_delete(*store, "big"));
    EXPECT_EQ(app::secret_get(*store, "big").value(), std::nullopt);
    EXPECT_EQ(store->read(entry("big.0")).error(), CredentialError::NotFound);
}

TEST_F(KeyringClient, emoji_past_the_entry_limit_leave_the_key_absent) {
    // 1,000 emoji make one chunk of 2,000 code units, past the entry limit; set has already
    // removed "old" by then, so the key is left absent instead of keeping its old value.
    ASSERT_TRUE(app::secret_set(*store, "emoji", "old"));
    std::string value;
    for (int i = 0; i < 1000; ++i) value += "\xF0\x9F\x98\x80";
    EXPECT_EQ(app::secret_set(*store, "emoji", value).error(), messages::keyring_unreachable);
    EXPECT_EQ(app::secret_get(*store, "emoji").value(), std::nullopt);
}

}  // namespace
}  // namespace larkspire::platform
