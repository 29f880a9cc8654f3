// The client of the user's credential store (Secret Service on Linux, Credential Manager on
// Windows). One entry holds one text under a name; the application identifier is the service every
// entry belongs to, so two applications never share entries.
//
// The public calls are the same on every platform: they check the store's limits before any
// system call and then forward to the platform's `*_impl`. Errors: an entry that does not exist is
// `NotFound` (reads and deletes only); a limit is `LimitExceeded`; everything else (store
// unreachable, access refused, a stored text that is not valid) is `StoreFailure`. Details are
// dropped on purpose: texts and their errors are never logged.
//
// Thread: one call at a time; the calls block for the store's round trip. Temporary copies of
// entry texts are wiped before they are freed.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace larkspire::platform {

enum class CredentialError { NotFound, LimitExceeded, StoreFailure };

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// The limits of one entry as the Credential Manager sets them; names and comment in UTF-8 bytes.
namespace credential_limits {
inline constexpr std::size_t text_utf16_units = 1280;
inline constexpr std::size_t user_name_bytes = 513;
inline constexpr std::size_t target_name_bytes = 32767;
inline constexpr std::size_t comment_bytes = 256;
}  // namespace credential_limits

// Names the client and its format version in every credential it writes.
inline constexpr std::string_view credential_comment = "Larkspire credential store client 1";

// The number of UTF-16 code units the UTF-8 text needs: two for a character beyond the Basic
// Multilingual Plane (a four-byte sequence), one for every other character.
[[nodiscard]] inline std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char byte : utf8) {
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;
    }
    return units;
}

// One entry of the store, named and checked against the name limits; made by `open_entry`.
class CredentialEntry {
public:
    // The name the program gives the entry (the credential's user name).
    const std::string& name() const { return name_; }
    // The application identifier.
    const std::string& service() const { return service_; }
    // How the store finds the entry: name + "." + application identifier (also the item's label).
    const std::string& target_name() const { return target_name_; }

private:
    friend class CredentialStore;
    CredentialEntry(std::string name, std::string service)
        : name_(std::move(name)), service_(std::move(service)), target_name_(name_ + "." + service_) {}
    std::string name_;
    std::string service_;
    std::string target_name_;
};

class CredentialStore {
public:
    explicit CredentialStore(std::string service) : service_(std::move(service)) {}
    virtual ~CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    const std::string& service() const { return service_; }

    // The entry of `name` in this application's service; fails only with `LimitExceeded`.
    [[nodiscard]] CredentialResult<CredentialEntry> open_entry(std::string_view name) const {
        CredentialEntry entry(std::string(name), service_);
        if (entry.name().size() > credential_limits::user_name_bytes)
            return std::unexpected(CredentialError::LimitExceeded);
        if (entry.target_name().empty() || entry.target_name().size() > credential_limits::target_name_bytes) {
            return std::unexpected(CredentialError::LimitExceeded);
        }
        static_assert(credential_comment.size() <= credential_limits::comment_bytes);
        return entry;
    }

    // The entry's text; `NotFound` or `StoreFailure`.
    [[nodiscard]] CredentialResult<std::string> read(const CredentialEntry& entry) { return read_impl(entry); }

    // Creates or replaces the entry; `LimitExceeded` for a text over 1,280 UTF-16 code units,
    // otherwise `StoreFailure`.
    [[nodiscard]] CredentialResult<void> write(const CredentialEntry& entry, std::string_view text) {
        if (utf16_length(text) > credential_limits::text_utf16_units) {
            return std::unexpected(CredentialError::LimitExceeded);
        }
        return write_impl(entry, text);
    }

    // Removes the entry; `NotFound` when there was none, otherwise `StoreFailure`.
    [[nodiscard]] CredentialResult<void> remove(const CredentialEntry& entry) { return remove_impl(entry); }

protected:
    virtual CredentialResult<std::string> read_impl(const CredentialEntry& entry) = 0;
    virtual CredentialResult<void> write_impl(const CredentialEntry& entry, std::string_view text) = 0;
    virtual CredentialResult<void> remove_impl(const CredentialEntry& entry) = 0;

private:
    std::string service_;
};

// The operating system's credential store for the application identifier `service`.
// Making the client touches no store; the first call does.
[[nodiscard]] std::unique_ptr<CredentialStore> make_system_credential_store(std::string service);

}  // namespace larkspire::platform
