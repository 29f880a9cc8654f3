/*
 * Reads and probes the session's Secret Service through libsecret's synchronous calls.
 * entry_schema matches items by their application and entry attributes alone. entry_text looks up
 * one item and turns lookup errors into absence. The public functions build on these:
 * keyring_failure writes, reads back and clears a probe item, stored_secret joins a secret's
 * chunks, and stored_entries lists entry names.
 */
#include "keyring.h"

#include <libsecret/secret.h>

#include <memory>

namespace larkspire::testing {

namespace {

// Any item with these attributes, whatever schema name it was written under.
const SecretSchema* entry_schema() {
    // Built once on first use; the attribute list ends with an entry whose name is null, as
    // libsecret expects.
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "ch.larkspire.CredentialEntry";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

// A lookup error and a missing item both give nothing; the text is copied before libsecret's
// buffer is freed.
std::optional<std::string> entry_text(const std::string& application, const std::string& entry) {
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(entry_schema(), nullptr, &error, "application", application.c_str(),
                                              "entry", entry.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);
    if (text == nullptr) return std::nullopt;
    std::string value(text);
    secret_password_free(text);
    return value;
}

}  // namespace

std::optional<std::string> keyring_failure() {
    GError* error = nullptr;
    const char* application = "ch.larkspire.end-to-end-probe";
    if (!secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, "probe", "probe", nullptr, &error,
                                    "application", application, "entry", "probe", nullptr)) {
        std::string reason = error != nullptr ? error->message : "the item was not stored";
        if (error != nullptr) g_error_free(error);
        return reason;
    }
    // Reads the probe back through the same lookup that stored_secret uses, so a keyring that
    // stores items but cannot return them is reported too.
    if (entry_text(application, "probe") != "probe") return std::string("a stored item cannot be read back");
    // Removes the probe item; a failure to clear it is not reported.
    secret_password_clear_sync(entry_schema(), nullptr, nullptr, "application", application, "entry", "probe", nullptr);
    return std::nullopt;
}

// Example: key "token" with "token.n" = "2", "token.0" = "ab" and "token.1" = "cd" gives "abcd". A
// count of "0" gives an empty secret, and any missing chunk gives nothing.
std::optional<std::string> stored_secret(const std::string& application, const std::string& key) {
    auto count = entry_text(application, key + ".n");
    if (!count) return std::nullopt;
    std::string secret;
    for (int i = 0; i < std::stoi(*count); ++i) {
        auto chunk = entry_text(application, key + "." + std::to_string(i));
        if (!chunk) return std::nullopt;
        secret += *chunk;
    }
    return secret;
}

std::vector<std::string> stored_entries(const std::string& application) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>(application.c_str()));
    GError* error = nullptr;
    // The hash table only borrows its keys and values, so application's text must stay alive until
    // the search ends. A search error leaves the list empty.
    GList* items = secret_service_search_sync(nullptr, entry_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) g_error_free(error);
    std::vector<std::string> names;
    for (GList* item = items; item != nullptr; item = item->next) {
        GHashTable* found = secret_item_get_attributes(SECRET_ITEM(item->data));
        // Items without an entry attribute are skipped.
        if (auto* name = static_cast<const char*>(g_hash_table_lookup(found, "entry"))) names.emplace_back(name);
        g_hash_table_unref(found);
    }
    g_list_free_full(items, g_object_unref);
    return names;
}

}  // namespace larkspire::testing
