/*
 * Checks verify_minisign against signatures made by the minisign tool or the tests' own signer,
 * over a file of about 70 KB in a scratch folder. Each is tried in prehashed and legacy form. Each
 * kind of damage must get its own result: changed content, another key, a changed trusted comment
 * or a malformed file. The built-in update key comes from the build settings and must verify
 * signatures of the fixture test key. The last tests read that setting and a public key file, and
 * refuse texts of other forms.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "build_settings.h"
#include "packages/signature.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"
#include "update/support/minisign_tool.h"

namespace larkspire::update {
namespace {

using testing::MinisignForm;

// Throws instead of returning nothing, so a build whose update key does not parse fails every test
// that uses it.
MinisignPublicKey built_in_key() {
    auto key = read_minisign_public_key_setting(build_settings::update_public_key);
    if (!key) throw std::runtime_error("the build's update key does not read");
    return *key;
}

// A view of the string's bytes, not a copy; the string must outlive the call that reads it.
std::span<const std::byte> bytes(const std::string& text) { return std::as_bytes(std::span(text)); }

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& signature) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only lines ended by a line break are kept: "a\nb" gives just {"a"}.
    for (std::size_t end; (end = signature.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(signature.substr(start, end - start));
    return lines;
}

// Replaces line `index` (0-based) of a signature file's text.
std::string with_line(const std::string& signature, std::size_t index, const std::string& line) {
    auto lines = lines_of(signature);
    // at() throws for an index past the last line. Every line is written back with a break, so a
    // missing final break is restored.
    lines.at(index) = line;
    std::string text;
    for (const auto& each : lines) text += each + "\n";
    return text;
}

class Minisign : public ::testing::Test {
protected:
    testing::ScratchFolder folder;
    std::filesystem::path file = folder / "larkspire-0.1.3-linux-x86_64.tar.gz";
    // The explicit length 26 keeps the zero byte and what follows it; from the plain literal the
    // string would end at the zero.
    std::string content = std::string("release bytes\0with a zero\n", 26) + std::string(70000, 'r');
    void SetUp() override { write(file, content); }
};

TEST_F(Minisign, accepts_prehashed_and_legacy_signatures_of_the_built_in_key) {
    for (auto form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
        auto signature = testing::minisign_sign(file, testing::update_signing_test_key(), form);
        EXPECT_EQ(verify_minisign(built_in_key(), signature, bytes(content)), SignatureCheck::Valid);
        // minisign also reads a file whose last line break is missing.
        signature.pop_back();
        EXPECT_EQ(verify_minisign(built_in_key(), signature, bytes(content)), SignatureCheck::Valid);
    }
    // Even without a comment argument the signer writes a trusted comment line.
    EXPECT_NE(testing::minisign_sign(file, testing::update_signing_test_key(), MinisignForm::Prehashed)
                  .find("\ntrusted comment: "),
              std::string::npos);
}

TEST_F(Minisign, refuses_a_changed_file_in_either_form) {
    for (auto form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
        auto signature = testing::minisign_sign(file, testing::update_signing_test_key(), form);
        // One byte appended, the last byte dropped, and no content at all.
        for (std::string changed : {content + "x", content.substr(0, content.size() - 1), std::string()}) {
            EXPECT_EQ(verify_minisign(built_in_key(), signature, bytes(changed)), SignatureCheck::ContentChanged);
        }
        std::string flipped = content;
        // One bit inside the run of 'r's, far from both ends.
        flipped[40000] ^= 1;
        EXPECT_EQ(verify_minisign(built_in_key(), signature, bytes(flipped)), SignatureCheck::ContentChanged);
    }
}

TEST_F(Minisign, refuses_a_signature_of_another_key) {
    auto other = testing::minisign_new_key(folder.path());
    auto signature = testing::minisign_sign(file, other);
    EXPECT_EQ(verify_minisign(built_in_key(), signature, bytes(content)), SignatureCheck::OtherKey);

    // The other key's signature under the built-in key's id: the id alone proves nothing.
    auto own = testing::minisign_sign(file, testing::update_signing_test_key());
    auto own_bytes = packages::decode_base64_strict(lines_of(own).at(1));
    auto other_bytes = packages::decode_base64_strict(lines_of(signature).at(1));
    ASSERT_TRUE(own_bytes && other_bytes);
    std::copy_n(own_bytes->begin() + 2, 8, other_bytes->begin() + 2);
    std::string line(sodium_base64_ENCODED_LEN(74, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(line.data(), line.size(), reinterpret_cast<const unsigned char*>(other_bytes->data()), 74,
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_bin2base64 writes a terminating zero that the encoded length counts; cutting at it
    // leaves the bare Base64 text.
    line.resize(line.find('\0'));
    // The borrowed id moves the result from OtherKey to ContentChanged, because the signature
    // itself still does not verify under the built-in key.
    EXPECT_EQ(verify_minisign(built_in_key(), with_line(signature, 1, line), bytes(content)),
              SignatureCheck::ContentChanged);
}

TEST_F(Minisign, refuses_a_changed_trusted_comment) {
    auto signature =
        testing::minisign_sign(file, testing::update_signing_test_key(), MinisignForm::Prehashed, "larkspire 0.1.3");
    EXPECT_EQ(verify_minisign(built_in_key(), signature, bytes(content)), SignatureCheck::Valid);
    // A different version, one trailing space and an empty comment: each must break the global
    // signature, so the comment is compared byte for byte.
    for (std::string comment :
         {"trusted comment: larkspire 0.1.4", "trusted comment: larkspire 0.1.3 ", "trusted comment: "}) {
        EXPECT_EQ(verify_minisign(built_in_key(), with_line(signature, 2, comment), bytes(content)),
                  SignatureCheck::CommentChanged)
            << comment;
    }
    // The untrusted comment is not signed and may say anything.
    EXPECT_EQ(verify_minisign(built_in_key(), with_line(signature, 0, "untrusted comment: anything"), bytes(content)),
              SignatureCheck::Valid);
}

TEST_F(Minisign, refuses_signature_files_that_are_not_of_the_form) {
    auto signature = testing::minisign_sign(file, testing::update_signing_test_key());
    const std::string signature_line = lines_of(signature).at(1);
    std::string legacy_algorithm = signature_line;
    legacy_algorithm[1] = 'X';  // "RXS...": neither "Ed" nor "ED"
    const std::vector<std::string> malformed{
        "",
        signature.substr(0, signature.size() / 2),
        signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1),          // no global signature line
        with_line(signature, 1, signature_line.substr(0, signature_line.size() - 4)),  // cut signature
        with_line(signature, 1, signature_line.substr(0, 20) + "!" + signature_line.substr(21)),  // not Base64
        with_line(signature, 1, " " + signature_line),
        with_line(signature, 1, legacy_algorithm),
        with_line(signature, 3, "AAAA"),
        with_line(signature, 0, "comment: no prefix"),
        with_line(signature, 2, "untrusted comment: in the wrong place"),
        signature + "one line too many\n",
    };
    // Every damaged text must read as Malformed, not as a signature that fails to verify.
    for (const auto& text : malformed)
        EXPECT_EQ(verify_minisign(built_in_key(), text, bytes(content)), SignatureCheck::Malformed) << text;
}

#if !defined(_WIN32)
// The Windows tests sign with the tests' own signer, since minisign cannot run there.
TEST_F(Minisign, the_tests_own_signer_writes_what_minisign_writes) {
    for (auto form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
        // Both sides get the same trusted comment, since the default one carries a timestamp and
        // could differ between the two calls.
        EXPECT_EQ(testing::sign_like_minisign(file, testing::update_signing_test_key(), form, "larkspire 0.1.3"),
                  testing::minisign_sign(file, testing::update_signing_test_key(), form, "larkspire 0.1.3"));
    }
    auto other = testing::minisign_new_key(folder.path());
    // A freshly made key as well, so the match does not rest on the fixture key alone.
    EXPECT_EQ(testing::sign_like_minisign(file, other, MinisignForm::Prehashed, "x"),
              testing::minisign_sign(file, other, MinisignForm::Prehashed, "x"));
}
#endif

TEST(MinisignPublicKey, reads_the_built_in_setting_with_its_key_id) {
    auto key = read_minisign_public_key_setting(build_settings::update_public_key);
    ASSERT_TRUE(key.has_value());
    // The comment of the test key's file names the id as minisign prints it (little-endian hex).
    const std::array<unsigned char, 8> id{0x9f, 0x53, 0x05, 0x4f, 0xab, 0xbf, 0x65, 0xf8};
    EXPECT_TRUE(std::equal(id.begin(), id.end(), key->key_id.begin(),
                           [](unsigned char a, std::byte b) { return a == static_cast<unsigned char>(b); }));
}

TEST(MinisignPublicKey, refuses_settings_of_another_form) {
    const std::string setting(build_settings::update_public_key);
    const std::string file_text =
        "untrusted comment: minisign public key F865BFAB4F05539F\n"
        "RWSfUwVPq79l+PtkhPcA0O1Ph50wsrEadrvyRCRMjJgbzcfQeksuWGlD\n";
    // The same key as file text does read, so each refusal below is about form, not about the key.
    ASSERT_TRUE(read_minisign_public_key(file_text));
    const std::vector<std::string> refused{
        "",
        setting.substr(0, 151),
        setting + "=",
        setting.substr(0, 148) + "!!!=",
        // The bare key line (the old form of the setting) and the file text itself are not the setting.
        "RWSfUwVPq79l+PtkhPcA0O1Ph50wsrEadrvyRCRMjJgbzcfQeksuWGlD",
        file_text,
    };
    for (const auto& text : refused) EXPECT_FALSE(read_minisign_public_key_setting(text)) << text;
    // Also refused as file text: no final line break, no comment line, a comment line without its
    // prefix, and a key line cut short.
    for (std::string text : {file_text.substr(0, file_text.size() - 1), file_text.substr(file_text.find('\n') + 1),
                             "comment: x\n" + file_text.substr(file_text.find('\n') + 1),
                             file_text.substr(0, file_text.size() - 3) + "\n"})
        EXPECT_FALSE(read_minisign_public_key(text)) << text;
}

}  // namespace
}  // namespace larkspire::update
