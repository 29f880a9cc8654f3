// The credential store over the Secret Service (libsecret): one item per entry in the default
// collection, found by two attributes, the application identifier and the entry name.
#include <libsecret/secret.h>

#include <memory>

#include "platform/credentials.h"

namespace larkspire::platform {
namespace {

constexpr const char* application_attribute = "application";
constexpr const char* entry_attribute = "entry";
constexpr const char* content_type = "text/plain";

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Items = std::unique_ptr<GList, ItemListFree>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// Owns the GError a call may leave behind; its message is never looked at.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ~ErrorSlot() {
        if (error_ != nullptr) g_error_free(error_);
    }
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    GError** out() { return &error_; }
    bool failed() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

// Valid UTF-8, where a zero byte is the character U+0000 (g_utf8_validate stops at it).
bool is_valid_utf8(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start && !g_utf8_validate_len(text.data() + start, end - start, nullptr)) return false;
        start = end + 1;
    }
    return true;
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string service) : CredentialStore(std::move(service)) {
        schema_.name = "ch.larkspire.CredentialEntry";
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {application_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {entry_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

private:
    // The table points into `entry`, which outlives every call that uses it.
    static Attributes attributes_of(const CredentialEntry& entry) {
        Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(table.get(), const_cast<char*>(application_attribute),
                            const_cast<char*>(entry.service().c_str()));
        g_hash_table_insert(table.get(), const_cast<char*>(entry_attribute), const_cast<char*>(entry.name().c_str()));
        return table;
    }

    // The items of this entry; with `unlock`, a locked collection is asked to unlock (the system may
    // prompt the user). Locked items are found too: their attributes stay readable.
    CredentialResult<Items> find_items(const CredentialEntry& entry, bool unlock) {
        Attributes attributes = attributes_of(entry);
        ErrorSlot error;
        const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK : 0));
        Items items(secret_password_searchv_sync(&schema_, attributes.get(), flags, nullptr, error.out()));
        if (error.failed()) return std::unexpected(CredentialError::StoreFailure);
        return items;
    }

    CredentialResult<std::string> read_impl(const CredentialEntry& entry) override {
        CredentialResult<Items> items = find_items(entry, true);
        if (!items) return std::unexpected(items.error());
        if (!*items) return std::unexpected(CredentialError::NotFound);
        // An item that stayed locked (unlocking refused or dismissed) has no value: it is not absent.
        ErrorSlot error;
        Value value(secret_retrievable_retrieve_secret_sync(static_cast<SecretRetrievable*>(items->get()->data),
                                                            nullptr, error.out()));
        if (error.failed() || !value) return std::unexpected(CredentialError::StoreFailure);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        if (length == 0) return std::string();
        std::string_view text(bytes, length);
        if (bytes == nullptr || !is_valid_utf8(text)) return std::unexpected(CredentialError::StoreFailure);
        // The value itself lives in libsecret's secure memory and is wiped when it is released.
        return std::string(text);
    }

    CredentialResult<void> write_impl(const CredentialEntry& entry, std::string_view text) override {
        Attributes attributes = attributes_of(entry);
        // secret_value_new copies the text into secure memory; no other copy is made.
        Value value(secret_value_new(text.data(), static_cast<gssize>(text.size()), content_type));
        ErrorSlot error;
        gboolean stored =
            secret_password_storev_binary_sync(&schema_, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                               entry.target_name().c_str(), value.get(), nullptr, error.out());
        if (!stored || error.failed()) return std::unexpected(CredentialError::StoreFailure);
        return {};
    }

    CredentialResult<void> remove_impl(const CredentialEntry& entry) override {
        Attributes attributes = attributes_of(entry);
        ErrorSlot error;
        gboolean removed = secret_password_clearv_sync(&schema_, attributes.get(), nullptr, error.out());
        if (error.failed()) return std::unexpected(CredentialError::StoreFailure);
        // A locked collection keeps its items through a clear without saying so.
        CredentialResult<Items> left = find_items(entry, false);
        if (!left || *left) return std::unexpected(CredentialError::StoreFailure);
        if (!removed) return std::unexpected(CredentialError::NotFound);
        return {};
    }

    SecretSchema schema_{};
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(std::string service) {
    return std::make_unique<SecretServiceStore>(std::move(service));
}

}  // namespace larkspire::platform
