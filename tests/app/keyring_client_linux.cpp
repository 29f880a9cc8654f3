// How the Secret Service client stores an entry: one item, labelled and attributed by application
// and entry name.
#include <libsecret/secret.h>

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

}  // namespace
}  // namespace larkspire::platform
