// The system credential store against a real Secret Service (run through with_keyring.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <memory>

#include "app/secrets.h"
#include "platform/credentials.h"

namespace larkspire::platform {
namespace {

std::string test_service() { return "ch.larkspire.keyring-test-" + std::to_string(getpid()); }

class KeyringClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session; run with_keyring.sh";
    }
    CredentialEntry entry(std::string_view name) { return store->open_entry(name).value(); }

    std::unique_ptr<CredentialStore> store = make_system_credential_store(test_service());
};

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
    const std::string texts[] = {"", std::string("a\0b", 3), "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"};
    for (const std::string& text : texts) {
        const CredentialEntry e = entry("texts.n");
        ASSERT_TRUE(store->write(e, text));
        EXPECT_EQ(store->read(e).value(), text);
    }
}

TEST_F(KeyringClient, stores_one_item_per_entry_labelled_and_attributed_by_application_and_name) {
    ASSERT_TRUE(store->write(entry("label.n"), "1"));
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    std::string service = test_service();
    g_hash_table_insert(attributes, const_cast<char*>("application"), service.data());
    g_hash_table_insert(attributes, const_cast<char*>("entry"), const_cast<char*>("label.n"));
    GError* error = nullptr;
    GList* items = secret_password_searchv_sync(nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr);
    ASSERT_EQ(g_list_length(items), 1u);
    auto* item = static_cast<SecretRetrievable*>(items->data);
    gchar* label = secret_retrievable_get_label(item);
    EXPECT_STREQ(label, ("label.n." + service).c_str());
    g_free(label);
    g_list_free_full(items, g_object_unref);
}

TEST_F(KeyringClient, entries_of_another_application_are_not_seen) {
    ASSERT_TRUE(store->write(entry("shared.n"), "mine"));
    auto other = make_system_credential_store(test_service() + ".other");
    EXPECT_EQ(other->read(other->open_entry("shared.n").value()).error(), CredentialError::NotFound);
}

TEST_F(KeyringClient, the_entry_limit_is_checked_before_the_service_is_asked) {
    const CredentialEntry e = entry("limit.0");
    std::string emoji_1281_units;
    for (int i = 0; i < 640; ++i) emoji_1281_units += "\xF0\x9F\x98\x80";
    emoji_1281_units += "x";
    EXPECT_EQ(store->write(e, emoji_1281_units).error(), CredentialError::LimitExceeded);
    EXPECT_EQ(store->read(e).error(), CredentialError::NotFound);
}

TEST_F(KeyringClient, a_secret_of_64000_characters_round_trips_through_the_secrets_store) {
    const std::string value(64000, 's');
    ASSERT_TRUE(app::secret_set(*store, "big", value));
    EXPECT_EQ(app::secret_get(*store, "big").value(), value);
    ASSERT_TRUE(app::secret_delete(*store, "big"));
    EXPECT_EQ(app::secret_get(*store, "big").value(), std::nullopt);
    EXPECT_EQ(store->read(entry("big.0")).error(), CredentialError::NotFound);
}

TEST_F(KeyringClient, emoji_past_the_entry_limit_leave_the_key_absent) {
    ASSERT_TRUE(app::secret_set(*store, "emoji", "old"));
    std::string value;
    for (int i = 0; i < 1000; ++i) value += "\xF0\x9F\x98\x80";
    EXPECT_EQ(app::secret_set(*store, "emoji", value).error(), messages::keyring_unreachable);
    EXPECT_EQ(app::secret_get(*store, "emoji").value(), std::nullopt);
}

// Locks the default collection through the Secret Service's D-Bus interface, as a desktop does
// when the screen locks; unlocking it again would need the user at a prompt.
void lock_default_collection() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << error->message;
    GVariant* alias = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(alias, nullptr) << error->message;
    const gchar* collection = nullptr;
    g_variant_get(alias, "(&o)", &collection);
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&objects, "o", collection);
    GVariant* locked = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(ao)", &objects), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(locked, nullptr) << error->message;
    g_variant_unref(locked);
    g_variant_unref(alias);
    g_object_unref(bus);
}

// How many items of the test's application the service holds, locked ones included.
std::size_t stored_items() {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    std::string service = test_service();
    g_hash_table_insert(attributes, const_cast<char*>("application"), service.data());
    GError* error = nullptr;
    GList* items = secret_password_searchv_sync(nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    const std::size_t count = g_list_length(items);
    g_list_free_full(items, g_object_unref);
    if (error != nullptr) g_error_free(error);
    return count;
}

// Runs in a keyring session of its own (see CMakeLists.txt): the collection stays locked.
using LockedKeyring = KeyringClient;

TEST_F(LockedKeyring, refuses_to_read_or_delete_what_it_cannot_unlock_and_still_tells_absence) {
    ASSERT_TRUE(app::secret_set(*store, "s", std::string(1500, 'x')));  // s.n, s.0 and s.1
    ASSERT_EQ(stored_items(), 3u);
    lock_default_collection();

    EXPECT_EQ(app::secret_get(*store, "s"), fail(messages::keyring_unreachable));
    EXPECT_EQ(app::secret_delete(*store, "s"), fail(messages::keyring_unreachable));
    EXPECT_EQ(store->remove(entry("s.0")).error(), CredentialError::StoreFailure);
    EXPECT_EQ(stored_items(), 3u);
    // A key that was never stored is still simply absent.
    EXPECT_EQ(app::secret_get(*store, "never-stored").value(), std::nullopt);
    EXPECT_EQ(app::secret_delete(*store, "never-stored"), Result<void>{});
}

}  // namespace
}  // namespace larkspire::platform
