// A credential store in memory that records every call reaching it and can fail one of them, so
// tests see exactly what a failure in each step leaves behind.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/credentials.h"

namespace larkspire::testing {

class MemoryCredentialStore final : public platform::CredentialStore {
public:
    explicit MemoryCredentialStore(std::string service = "ch.larkspire.test") : CredentialStore(std::move(service)) {}

    // Entry name -> text.
    std::map<std::string, std::string> entries;
    // "read K.n", "write K.0", "delete K.1", in call order; failed calls included.
    std::vector<std::string> calls;
    // The call (counting from 1) that fails with StoreFailure and changes nothing; 0 for none.
    std::size_t fail_on_call = 0;

protected:
    platform::CredentialResult<std::string> read_impl(const platform::CredentialEntry& entry) override;
    platform::CredentialResult<void> write_impl(const platform::CredentialEntry& entry, std::string_view text) override;
    platform::CredentialResult<void> remove_impl(const platform::CredentialEntry& entry) override;

private:
    bool record(std::string_view verb, const platform::CredentialEntry& entry);
};

}  // namespace larkspire::testing
