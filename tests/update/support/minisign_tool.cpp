/*
 * Produces minisign signature files and keys for the update tests. Outside Windows it runs
 * /usr/bin/minisign and reads back the .minisig file that run writes. On Windows, minisign_sign
 * and minisign_new_key build the same files in code with libsodium. sign_like_minisign, built on
 * every platform, reads a password-less secret key file and signs the file or its BLAKE2b hash. It
 * then signs that signature together with the trusted comment and returns the four lines of a
 * signature file.
 */
#include "update/support/minisign_tool.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>

#include "packages/signature.h"
#include "testing/file_text.h"
#if !defined(_WIN32)
#include <sys/wait.h>

#include "testing/ended_program.h"
#endif

namespace larkspire::testing {

namespace {

using Bytes = std::vector<unsigned char>;

// A secret key file's decoded line: algorithm, KDF algorithm, checksum algorithm, KDF salt,
// opslimit and memlimit, then key id, secret key and checksum (minisign's layout).
constexpr std::size_t secret_key_size = 2 + 2 + 2 + 32 + 8 + 8 + 8 + crypto_sign_SECRETKEYBYTES + 32;
// The key id starts at byte 54, the secret key at 62 and the checksum at 126, in a decoded line of
// 158 bytes.
constexpr std::size_t key_id_offset = 2 + 2 + 2 + 32 + 8 + 8;

std::string base64(const unsigned char* bytes, std::size_t size) {
    // The encoded length counts a terminating zero, which the resize cuts off.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

std::string second_line(const std::string& text) {
    const auto start = text.find('\n');
    if (start == std::string::npos) return {};
    // The text between the first and second breaks; with no second break, the rest of the text;
    // with no break at all, an empty string, which then fails to decode.
    return text.substr(start + 1, text.find('\n', start + 1) - start - 1);
}

Bytes sign_detached(const Bytes& message, const unsigned char* secret_key) {
    Bytes signature(crypto_sign_BYTES);
    // A 64-byte Ed25519 signature of the message alone, without the message attached.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key);
    return signature;
}

#if defined(_WIN32)
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
#else
void run_minisign(std::vector<std::string> arguments) {
    auto ended = run_to_end("/usr/bin/minisign", std::move(arguments));
    // A failure is recorded, not thrown, so the caller goes on to read whatever signature file is
    // there.
    if (!ended) {
        ADD_FAILURE() << "minisign could not be started (scripts/install-deps.sh installs it)";
        return;
    }
    EXPECT_TRUE(WIFEXITED(ended->status) && WEXITSTATUS(ended->status) == 0) << ended->standard_error;
}
#endif

}  // namespace

std::filesystem::path update_signing_test_key() {
    return std::filesystem::path(LARKSPIRE_FIXTURES_DIR) / "update-signing-test-key.minisign";
}

std::string sign_like_minisign(const std::filesystem::path& file, const std::filesystem::path& secret_key,
                               MinisignForm form, const std::string& trusted_comment) {
    auto key = packages::decode_base64_strict(second_line(read_text(secret_key)));
    // Bytes 2 and 3 hold the KDF algorithm, and only a key stored without a password has them
    // zero; anything else gives an empty string.
    if (!key || key->size() != secret_key_size || (*key)[2] != std::byte{0} || (*key)[3] != std::byte{0}) return {};
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key->data());
    const unsigned char* key_id = key_bytes + key_id_offset;
    const unsigned char* secret = key_id + 8;

    const std::string content = read_text(file);
    Bytes message(content.begin(), content.end());
    // The prehashed form signs the 64-byte BLAKE2b hash of the file instead of its content.
    if (form == MinisignForm::Prehashed) {
        Bytes digest(crypto_generichash_BYTES_MAX);
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        message = std::move(digest);
    }
    // 'ED' marks a prehashed signature and 'Ed' a legacy one; the id and the signature follow, 74
    // bytes in all.
    Bytes signature_line{'E', static_cast<unsigned char>(form == MinisignForm::Prehashed ? 'D' : 'd')};
    signature_line.insert(signature_line.end(), key_id, key_id + 8);
    const Bytes signature = sign_detached(message, secret);
    signature_line.insert(signature_line.end(), signature.begin(), signature.end());

    std::string comment = trusted_comment;
    // The default comment: seconds since the epoch, the file name and, for the prehashed form, a
    // "hashed" mark, separated by tabs.
    if (comment.empty()) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        comment = "timestamp:" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) +
                  "\tfile:" + file.filename().string() + (form == MinisignForm::Prehashed ? "\thashed" : "");
    }
    // The global signature covers the file signature followed by the comment, so a changed comment
    // fails even when the file is unchanged.
    Bytes global_message = signature;
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    const Bytes global_signature = sign_detached(global_message, secret);

    return "untrusted comment: signature from minisign secret key\n" +
           base64(signature_line.data(), signature_line.size()) + "\ntrusted comment: " + comment + "\n" +
           base64(global_signature.data(), global_signature.size()) + "\n";
}

#if defined(_WIN32)

std::string minisign_sign(const std::filesystem::path& file, const std::filesystem::path& secret_key, MinisignForm form,
                          const std::string& trusted_comment) {
    std::string signature = sign_like_minisign(file, secret_key, form, trusted_comment);
    EXPECT_FALSE(signature.empty()) << "the secret key " << secret_key << " does not read";
    write_text(file.string() + ".minisig", signature);
    return signature;
}

std::filesystem::path minisign_new_key(const std::filesystem::path& folder) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    Bytes key(secret_key_size, 0);
    unsigned char* key_id = key.data() + key_id_offset;
    unsigned char* secret = key_id + 8;
    crypto_sign_keypair(public_key.data(), secret);
    randombytes_buf(key_id, 8);
    // Algorithm "Ed", a zero KDF algorithm (no password) and checksum algorithm "B2"; salt,
    // opslimit and memlimit stay zero.
    std::memcpy(key.data(), "Ed\0\0B2", 6);
    // The checksum: BLAKE2b-256 over the algorithm, the key id and the secret key.
    Bytes checked{'E', 'd'};
    // The key id and secret key lie side by side in the buffer, so one 72-byte range after "Ed"
    // covers both.
    checked.insert(checked.end(), key_id, key_id + 8 + crypto_sign_SECRETKEYBYTES);
    crypto_generichash(secret + crypto_sign_SECRETKEYBYTES, 32, checked.data(), checked.size(), nullptr, 0);

    Bytes public_line{'E', 'd'};
    public_line.insert(public_line.end(), key_id, key_id + 8);
    // "Ed", the same key id and the 32-byte public key, so signatures from the secret key name the
    // id this line carries.
    public_line.insert(public_line.end(), public_key.begin(), public_key.end());
    const auto secret_path = folder / "key.secret";
    write_text(secret_path, "untrusted comment: minisign secret key\n" + base64(key.data(), key.size()) + "\n");
    write_text(folder / "key.pub",
               "untrusted comment: minisign public key\n" + base64(public_line.data(), public_line.size()) + "\n");
    return secret_path;
}

#else

std::string minisign_sign(const std::filesystem::path& file, const std::filesystem::path& secret_key, MinisignForm form,
                          const std::string& trusted_comment) {
    std::vector<std::string> arguments{"-S", "-s", secret_key.string(), "-m", file.string()};
    // -l makes a legacy signature; without it minisign signs prehashed.
    if (form == MinisignForm::Legacy) arguments.push_back("-l");
    if (!trusted_comment.empty()) arguments.insert(arguments.end(), {"-t", trusted_comment});
    run_minisign(std::move(arguments));
    return read_text(file.string() + ".minisig");
}

std::filesystem::path minisign_new_key(const std::filesystem::path& folder) {
    auto secret = folder / "key.secret";
    // -W stores the secret key without a password, as sign_like_minisign requires, and -f
    // overwrites an earlier key in the folder.
    run_minisign({"-G", "-W", "-f", "-p", (folder / "key.pub").string(), "-s", secret.string()});
    return secret;
}

#endif

}  // namespace larkspire::testing
