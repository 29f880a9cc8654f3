// The credential store over the Windows Credential Manager: one generic credential per entry,
// target name + "." + application identifier, the text as UTF-16 little-endian without terminator.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/credentials.h"

namespace larkspire::platform {
namespace {

// A UTF-16 copy of some text that is wiped before its memory goes back.
class WipedWideString {
public:
    WipedWideString() = default;
    explicit WipedWideString(std::size_t units) : text_(units, L'\0') {}
    // Wipes the current contents before std::wstring gives its buffer back, so a secret copied in
    // by to_utf16 does not stay in freed memory.
    ~WipedWideString() { SecureZeroMemory(text_.data(), text_.size() * sizeof(wchar_t)); }
    // Copying is deleted so the secret cannot end up in a second buffer that nothing wipes.
    WipedWideString(const WipedWideString&) = delete;
    WipedWideString& operator=(const WipedWideString&) = delete;

    std::wstring& text() { return text_; }

private:
    std::wstring text_;
};

// Lets a std::unique_ptr release the CREDENTIALW that CredReadW allocates, since that memory has
// to go back through CredFree.
struct CredentialFree {
    void operator()(PCREDENTIALW credential) const { CredFree(credential); }
};
using OwnedCredential = std::unique_ptr<CREDENTIALW, CredentialFree>;

// Converts valid UTF-8 into `out`; false for a text that is not valid UTF-8.
bool to_utf16(std::string_view utf8, WipedWideString& out) {
    // Empty input succeeds and leaves `out` empty, because MultiByteToWideChar returns 0 for zero
    // bytes, and that would look like a failure below.
    if (utf8.empty()) return true;
    // With a null buffer the call only counts the UTF-16 units needed, for example 2 bytes of "é"
    // give 1 unit. With MB_ERR_INVALID_CHARS, malformed UTF-8 returns 0 instead of being replaced.
    int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (units <= 0) return false;
    out.text().assign(static_cast<std::size_t>(units), L'\0');
    // Converting into the sized buffer succeeds only when it writes exactly the counted units.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                               out.text().data(), units) == units;
}

// Names are not secret: plain conversion, empty on invalid UTF-8 (the target name is never empty).
std::wstring name_to_utf16(const std::string& utf8) {
    WipedWideString wide;
    // Invalid UTF-8 gives an empty name, which every caller rejects as StoreFailure.
    if (!to_utf16(utf8, wide)) return {};
    return wide.text();
}

// Decodes a blob of UTF-16 little-endian code units; empty for an odd length or invalid UTF-16.
std::optional<std::string> text_from_blob(const BYTE* blob, DWORD size) {
    // A zero-size blob is the empty text, which write_impl stores with a null blob and size 0.
    if (size == 0) return std::string();
    // UTF-16 units are 2 bytes each, so an odd size such as 5 cannot be whole units.
    if (size % 2 != 0 || blob == nullptr) return std::nullopt;
    // Sized in units, for example a 6-byte blob gives 3 units.
    WipedWideString wide(size / 2);
    CopyMemory(wide.text().data(), blob, size);  // Windows is little-endian, as the blob is.
    int units = static_cast<int>(wide.text().size());
    // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail with 0 rather than be replaced.
    int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.text().data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.text().data(), units, text.data(), bytes, nullptr,
                            nullptr) != bytes) {
        // Any partly converted secret is wiped before the string is dropped.
        SecureZeroMemory(text.data(), text.size());
        return std::nullopt;
    }
    return text;
}

class CredentialManagerStore final : public CredentialStore {
public:
    explicit CredentialManagerStore(std::string service) : CredentialStore(std::move(service)) {}

private:
    CredentialResult<std::string> read_impl(const CredentialEntry& entry) override {
        std::wstring target = name_to_utf16(entry.target_name());
        if (target.empty()) return std::unexpected(CredentialError::StoreFailure);
        PCREDENTIALW raw = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            // Only a missing credential maps to NotFound, and every other CredReadW failure maps
            // to StoreFailure.
            if (GetLastError() == ERROR_NOT_FOUND) return std::unexpected(CredentialError::NotFound);
            return std::unexpected(CredentialError::StoreFailure);
        }
        // Owned from here on, so CredFree runs on every return path below.
        OwnedCredential credential(raw);
        std::optional<std::string> text = text_from_blob(credential->CredentialBlob, credential->CredentialBlobSize);
        // The blob is wiped in the system's buffer before CredFree, whether or not decoding
        // succeeded.
        if (credential->CredentialBlob != nullptr) {
            SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        }
        if (!text) return std::unexpected(CredentialError::StoreFailure);
        return std::move(*text);
    }

    CredentialResult<void> write_impl(const CredentialEntry& entry, std::string_view text) override {
        std::wstring target = name_to_utf16(entry.target_name());
        std::wstring user_name = name_to_utf16(entry.name());
        std::wstring comment = name_to_utf16(std::string(credential_comment));
        std::wstring alias;
        WipedWideString blob;
        // Nothing is written when the target name or the text cannot be converted.
        if (target.empty() || !to_utf16(text, blob)) return std::unexpected(CredentialError::StoreFailure);

        CREDENTIALW credential{};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.Comment = comment.data();
        // Size in bytes, for example "abc" is 3 units and gives 6.
        credential.CredentialBlobSize = static_cast<DWORD>(blob.text().size() * sizeof(wchar_t));
        // Empty text is stored with a null blob and size 0, which text_from_blob reads back as "".
        credential.CredentialBlob = blob.text().empty() ? nullptr : reinterpret_cast<LPBYTE>(blob.text().data());
        // CRED_PERSIST_ENTERPRISE keeps the credential across logon sessions and lets it roam with
        // the profile.
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        credential.AttributeCount = 0;
        credential.Attributes = nullptr;
        credential.TargetAlias = alias.data();
        credential.UserName = user_name.data();
        // CredWriteW replaces any credential with the same target name and type.
        if (!CredWriteW(&credential, 0)) return std::unexpected(CredentialError::StoreFailure);
        return {};
    }

    CredentialResult<void> remove_impl(const CredentialEntry& entry) override {
        std::wstring target = name_to_utf16(entry.target_name());
        if (target.empty()) return std::unexpected(CredentialError::StoreFailure);
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
            // Removing an entry that is not stored reports NotFound, the same way read_impl does.
            if (GetLastError() == ERROR_NOT_FOUND) return std::unexpected(CredentialError::NotFound);
            return std::unexpected(CredentialError::StoreFailure);
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(std::string service) {
    return std::make_unique<CredentialManagerStore>(std::move(service));
}

}  // namespace larkspire::platform
