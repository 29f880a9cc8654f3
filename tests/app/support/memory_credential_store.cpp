/*
 * Implements the in-memory store's read, write and delete on one counting step. Each call is first
 * appended to `calls` as "<verb> <entry name>". The call whose 1-based position equals
 * fail_on_call then returns StoreFailure without touching `entries`.
 */
#include "memory_credential_store.h"

namespace larkspire::testing {

bool MemoryCredentialStore::record(std::string_view verb, const platform::CredentialEntry& entry) {
    calls.push_back(std::string(verb) + " " + entry.name());
    // After the push, size() is this call's 1-based number, e.g. the third call fails when
    // fail_on_call is 3. A value of 0 never matches, because size is at least 1.
    return calls.size() != fail_on_call;
}

platform::CredentialResult<std::string> MemoryCredentialStore::read_impl(const platform::CredentialEntry& entry) {
    if (!record("read", entry)) return std::unexpected(platform::CredentialError::StoreFailure);
    auto found = entries.find(entry.name());
    if (found == entries.end()) return std::unexpected(platform::CredentialError::NotFound);
    return found->second;
}

platform::CredentialResult<void> MemoryCredentialStore::write_impl(const platform::CredentialEntry& entry,
                                                                   std::string_view text) {
    if (!record("write", entry)) return std::unexpected(platform::CredentialError::StoreFailure);
    entries[entry.name()] = std::string(text);
    return {};
}

platform::CredentialResult<void> MemoryCredentialStore::remove_impl(const platform::CredentialEntry& entry) {
    if (!record("delete", entry)) return std::unexpected(platform::CredentialError::StoreFailure);
    // erase returns 0 for a name that is absent, which is reported as NotFound, as read does.
    if (entries.erase(entry.name()) == 0) return std::unexpected(platform::CredentialError::NotFound);
    return {};
}

}  // namespace larkspire::testing
