// How the Credential Manager client stores an entry and what it makes of what it finds, read and
// written with the system's own calls.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <optional>

#include "app/secrets.h"
#include "keyring_client.h"
#include "platform/windows/wide_text.h"

namespace larkspire::platform {
namespace {

using testing::keyring_test_service;
using testing::KeyringClient;

// Holds the compared fields of a read credential so they outlive the buffer CredReadW hands back;
// absent strings are held as empty.
struct StoredCredential {
    DWORD type = 0;
    DWORD flags = 0;
    DWORD persist = 0;
    DWORD attribute_count = 0;
    std::wstring user_name;
    std::wstring comment;
    std::wstring target_alias;
    std::string blob;
};

// Builds the target as entry name, dot, test service, the form under which read_stored finds what
// the client wrote; "label.n" becomes "label.n." followed by the service.
std::wstring target_of(std::string_view entry_name) {
    return wide_from_utf8(std::string(entry_name) + "." + keyring_test_service()).value();
}

// The credential under the entry's target name, or empty with the system's error.
std::optional<StoredCredential> read_stored(std::string_view entry_name, DWORD* error = nullptr) {
    PCREDENTIALW raw = nullptr;
    // Only generic credentials are looked up; on failure the system's code, such as
    // ERROR_NOT_FOUND for a missing target, is passed back when the caller asked for it.
    if (!CredReadW(target_of(entry_name).c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        if (error != nullptr) *error = GetLastError();
        return std::nullopt;
    }
    // The blob is copied by its byte count, since it carries no terminator and may hold zero
    // bytes.
    StoredCredential stored{raw->Type,
                            raw->Flags,
                            raw->Persist,
                            raw->AttributeCount,
                            raw->UserName != nullptr ? raw->UserName : L"",
                            raw->Comment != nullptr ? raw->Comment : L"",
                            raw->TargetAlias != nullptr ? raw->TargetAlias : L"",
                            std::string(reinterpret_cast<const char*>(raw->CredentialBlob), raw->CredentialBlobSize)};
    // The system's buffer is freed only after every field has been copied out of it.
    CredFree(raw);
    return stored;
}

// Writes a generic credential straight through the system, bypassing the client, so tests can
// plant blobs the client would never write; user name and persistence are the values the client is
// shown to set.
void write_stored(std::string_view entry_name, const std::string& blob) {
    std::wstring target = target_of(entry_name);
    std::wstring user = wide_from_utf8(entry_name).value();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    // A fatal assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

// UTF-16 little-endian bytes of the text, without a terminator.
std::string utf16_bytes(std::string_view utf8) {
    const std::wstring wide = wide_from_utf8(utf8).value();
    // wchar_t is two bytes on Windows, so each UTF-16 code unit gives two bytes: "ä" gives 2, a
    // surrogate pair 4.
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

TEST_F(KeyringClient, writes_one_generic_credential_per_entry_with_the_fields_of_the_client) {
    // Six characters of the basic plane and one four-byte character make seven code units, which
    // the last check expects as 14 bytes.
    const std::string text = "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80";
    ASSERT_TRUE(store->write(entry("label.n"), text));
    auto stored = read_stored("label.n");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(stored->flags, 0u);
    EXPECT_EQ(stored->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(stored->attribute_count, 0u);
    EXPECT_EQ(stored->user_name, L"label.n");
    EXPECT_EQ(stored->comment, L"Larkspire credential store client 1");
    EXPECT_EQ(stored->target_alias, L"");
    EXPECT_EQ(stored->blob, utf16_bytes(text));
    EXPECT_EQ(stored->blob.size(), 2u * 7u);  // six characters of the plane and one pair: no terminator
}

// 1,500 characters split into chunks of 1,000 and 500 with the count "2"; no third chunk may
// exist, and after delete the system itself must report all three entries missing.
TEST_F(KeyringClient, the_secrets_store_writes_each_chunk_and_the_count_under_its_entry_name) {
    const std::string key = "input.pdf-merge.api_key";
    const std::string value = std::string(1000, 'a') + std::string(500, 'b');
    ASSERT_TRUE(app::secret_set(*store, key, value));
    struct Case {
        std::string entry_name;
        std::optional<std::string> text;
    };
    for (const auto& c : std::vector<Case>{{key + ".0", std::string(1000, 'a')},
                                           {key + ".1", std::string(500, 'b')},
                                           {key + ".n", "2"},
                                           {key + ".2", std::nullopt}}) {
        auto stored = read_stored(c.entry_name);
        if (!c.text) {
            EXPECT_FALSE(stored) << c.entry_name;
            continue;
        }
        ASSERT_TRUE(stored) << c.entry_name;
        EXPECT_EQ(stored->user_name, wide_from_utf8(c.entry_name).value());
        EXPECT_EQ(stored->blob, utf16_bytes(*c.text)) << c.entry_name;
    }
    ASSERT_TRUE(app::secret_delete(*store, key));
    for (const char* last : {".0", ".1", ".n"}) {
        DWORD error = 0;
        EXPECT_FALSE(read_stored(key + last, &error));
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND)) << last;
    }
}

// Each blob is planted under one entry name; odd length cannot be whole UTF-16 units and a lone
// surrogate cannot be decoded, so both must read as StoreFailure, while an empty blob reads as the
// empty text.
TEST_F(KeyringClient, finds_entries_that_another_writer_stored_and_refuses_blobs_that_are_not_utf16) {
    struct Case {
        const char* label;
        std::string blob;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"plain", utf16_bytes("written elsewhere"), "written elsewhere"},
        {"empty", "", ""},
        {"odd length", std::string("a\0b", 3), std::nullopt},
        {"unpaired surrogate", std::string("\x00\xD8", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        write_stored("foreign.n", c.blob);
        auto read = store->read(entry("foreign.n"));
        if (c.text) {
            EXPECT_EQ(read.value(), *c.text) << c.label;
        } else {
            EXPECT_EQ(read.error(), CredentialError::StoreFailure) << c.label;
        }
    }
}

TEST_F(KeyringClient, the_limit_of_2560_blob_bytes_is_the_clients_own) {
    // Counted in UTF-16 code units, not in UTF-8 bytes: "ä" is two bytes in both.
    std::string at_limit;
    // 1,280 two-byte characters are 1,280 code units and 2,560 blob bytes, exactly at the limit;
    // one more makes 2,562 and is refused.
    for (int i = 0; i < 1280; ++i) at_limit += "\xC3\xA4";
    ASSERT_TRUE(store->write(entry("limit.0"), at_limit));
    EXPECT_EQ(read_stored("limit.0")->blob.size(), 2560u);
    EXPECT_EQ(store->read(entry("limit.0")).value(), at_limit);

    // The store under Wine would take more; the client refuses before asking it.
    write_stored("larger.0", std::string(3000, 'x'));
    // The 3,000-byte credential planted directly shows the system accepts more, so the refusal
    // below is the client's own; the later miss on "over.0" shows nothing was written.
    ASSERT_TRUE(read_stored("larger.0"));
    EXPECT_EQ(store->write(entry("over.0"), at_limit + "\xC3\xA4").error(), CredentialError::LimitExceeded);
    DWORD error = 0;
    EXPECT_FALSE(read_stored("over.0", &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND));
}

}  // namespace
}  // namespace larkspire::platform
