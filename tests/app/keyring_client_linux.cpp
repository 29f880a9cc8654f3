// The Secret Service client alone: how it stores an entry (one item, labelled and attributed by
// application and entry name) and what a locked collection does to it.
#include <libsecret/secret.h>

#include "app/secrets.h"
#include "keyring_client.h"

namespace larkspire::platform {
namespace {

using testing::keyring_test_service;
using testing::KeyringClient;

TEST_F(KeyringClient, stores_one_item_per_entry_labelled_and_attributed_by_application_and_name) {
    ASSERT_TRUE(store->write(entry("label.n"), "1"));
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    std::string service = keyring_test_service();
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
    std::string service = keyring_test_service();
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
