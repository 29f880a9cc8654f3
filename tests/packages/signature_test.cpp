/*
 * Checks package signature verification. The signature text is trimmed of Unicode white space,
 * decoded with strict Base64 rules, and checked as an Ed25519 signature over a statement built
 * from the context tag, slug, version and digest, with strict checks on points and on s. The
 * helpers below redo parts of Ed25519 with libsodium (the key's secret scalar, the challenge hash,
 * and s + L). This lets tests build signatures that satisfy the verification equation yet break
 * one strict rule. Separate suites drive decode_base64_strict, trim_unicode_white_space and
 * verify_ed25519_strict directly, including the Wycheproof vectors when that file exists.
 */
#include "packages/signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_settings.h"
#include "support/package_signing.h"

namespace larkspire::packages {
namespace {

using Bytes = std::vector<std::byte>;
using Point = std::array<unsigned char, 32>;

constexpr std::string_view slug = "pdf-merge";
constexpr std::string_view version = "1.4.0";
// Used only as text inside the signed statement; the tests never hash anything to get it.
constexpr std::string_view digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The group order L, little-endian.
constexpr Point group_order{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
// The neutral element (0, 1), canonically; with the sign bit set (x = 0 cannot be negative, so no
// point); and as y = p + 1 (not canonical).
constexpr Point neutral_element{0x01};
constexpr Point neutral_with_sign_bit{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
constexpr Point neutral_non_canonical{0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// Copies each unsigned char into a std::byte, so that libsodium arrays compare equal to Bytes
// values.
Bytes to_bytes(std::span<const unsigned char> bytes) {
    Bytes out(bytes.size());
    std::transform(bytes.begin(), bytes.end(), out.begin(), [](unsigned char b) { return std::byte{b}; });
    return out;
}

// Views the characters as unsigned bytes with no terminator appended, so a string_view with an
// embedded NUL keeps every byte.
Bytes to_bytes(std::string_view text) {
    return to_bytes(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Reads two hex digits per byte, so "9f86" gives 0x9f, 0x86. The i + 1 < size bound drops a
// trailing odd digit, empty input gives no bytes, and std::stoi throws on a pair with no hex
// digit.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Encodes raw signature bytes with the fixture's encoder, so that altered byte strings can be fed
// back through verify_package_signature.
std::string base64(const Bytes& bytes) {
    return testing::base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Signs the canonical statement for the fixed slug, version and digest with the fixture key,
// giving the Base64 text the verifier should accept.
std::string canonical_signature() { return testing::sign_package_statement(slug, version, digest); }

// Throws rather than returning empty bytes, so a fixture that produced bad Base64 fails loudly
// instead of feeding an empty signature to later steps.
Bytes signature_bytes(std::string_view text) {
    auto bytes = decode_base64_strict(text);
    if (!bytes) throw std::runtime_error("test signature is not Base64");
    return *bytes;
}

// Reads the built-in key the way the verifier reads signature text: trimmed first, because
// decode_base64_strict refuses any white space, then decoded.
Bytes development_public_key() {
    return *decode_base64_strict(trim_unicode_white_space(build_settings::package_public_key));
}

// The development key's secret scalar a (the clamped first half of SHA-512 of the seed), reduced mod L.
Point secret_scalar() {
    const auto seed = testing::package_signing_seed();
    std::array<unsigned char, 64> hash{};
    crypto_hash_sha512(hash.data(), seed.data(), seed.size());
    // Ed25519 clamping. Clear the low three bits, clear bit 255 with the 127 mask, and set bit 254
    // with the 64 mask.
    hash[0] &= 248;
    hash[31] &= 127;
    hash[31] |= 64;
    // The reduce call takes 64 bytes, so the upper half is zeroed to make it reduce only the
    // clamped 32-byte scalar.
    std::fill(hash.begin() + 32, hash.end(), 0);
    Point scalar{};
    // Reducing mod L does not change the point [a]B, and it gives a canonical scalar for
    // scalar_mul.
    crypto_core_ed25519_scalar_reduce(scalar.data(), hash.data());
    return scalar;
}

// k = SHA-512(R || A || M) mod L.
Point challenge(const Point& r, const Bytes& public_key, const Bytes& message) {
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    // The hash input order R, A, M must match the verifier's. Swapping any two would give a
    // different k, and the crafted signatures would no longer satisfy the equation.
    crypto_hash_sha512_update(&state, r.data(), r.size());
    crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size());
    crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    std::array<unsigned char, 64> hash{};
    crypto_hash_sha512_final(&state, hash.data());
    Point k{};
    // The 64-byte digest is reduced to a 32-byte scalar below L.
    crypto_core_ed25519_scalar_reduce(k.data(), hash.data());
    return k;
}

// Lays out the 64-byte Ed25519 form: 32 bytes of R, then 32 bytes of s.
Bytes signature_of(const Point& r, const Point& s) {
    Bytes signature = to_bytes(r);
    const Bytes s_bytes = to_bytes(s);
    signature.insert(signature.end(), s_bytes.begin(), s_bytes.end());
    return signature;
}

// s + L as a 256-bit little-endian sum (s < L < 2^253, so it does not overflow).
Bytes with_group_order_added(Bytes signature) {
    // Adds byte by byte with carry. For example, s byte 0x20 plus L byte 0xed plus carry 0 is
    // 0x10d, which stores 0x0d and carries 1 into the next byte.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = std::to_integer<unsigned>(signature[32 + i]) + group_order[i] + carry;
        signature[32 + i] = static_cast<std::byte>(sum & 0xff);
        carry = sum >> 8;
    }
    return signature;
}

// A signature with the given R and s = k·a: then [s]B − [k]A is the neutral element, so it "verifies"
// for an R that is the neutral element (or any encoding of it) under rules that skip the strict tests.
Bytes signature_with_neutral_result(const Point& r, const Bytes& message) {
    // k hashes R's exact bytes, so each encoding of the neutral element gets its own k and its own
    // s.
    const Point k = challenge(r, development_public_key(), message);
    Point s{};
    const Point a = secret_scalar();
    // Since A = [a]B, choosing s = k·a mod L makes [s]B equal [k]A.
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
    return signature_of(r, s);
}

// The seed must regenerate the built-in public key. Otherwise every signature the fixture makes
// would fail against the real key, and the other tests would pass or fail for the wrong reason.
TEST(PackageSigning, the_fixture_key_is_the_pair_of_the_built_in_public_key) {
    const auto seed = testing::package_signing_seed();
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    ASSERT_EQ(crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data()), 0);
    EXPECT_EQ(to_bytes(public_key), development_public_key());
    // Pins the exact text lengths of the built-in settings, so a change to the key text or tag
    // shows up here.
    EXPECT_EQ(build_settings::package_public_key.size(), 45u);
    EXPECT_EQ(build_settings::package_context_tag.size(), 12u);
}

TEST(VerifyPackageSignature, accepts_a_signature_over_the_canonical_statement) {
    EXPECT_TRUE(verify_package_signature(canonical_signature(), slug, version, digest));
}

// The signature stays fixed while the statement changes by one detail each time. The cases cover a
// changed slug, a different or zero-padded version, an edited digest, a different case, a trailing
// line feed, a truncation and an empty digest.
TEST(VerifyPackageSignature, refuses_the_signature_for_any_other_statement_text) {
    const std::string signature = canonical_signature();
    std::string upper_digest(digest);
    std::transform(upper_digest.begin(), upper_digest.end(), upper_digest.begin(), ::toupper);
    std::string changed_digest(digest);
    // The digest's last character is '8', so writing '9' always changes the digest.
    changed_digest.back() = '9';
    struct Case {
        std::string_view slug, version, digest;
    };
    const std::string digest_with_line_feed = std::string(digest) + "\n";
    const Case cases[] = {
        {"pdf-mergf", version, digest},
        {"pdf-merge2", version, digest},
        {slug, "1.4.1", digest},
        {slug, "1.4.00", digest},
        {slug, version, changed_digest},
        {slug, version, upper_digest},
        {slug, version, digest_with_line_feed},
        {slug, version, digest.substr(0, 63)},
        {slug, version, ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(verify_package_signature(signature, c.slug, c.version, c.digest))
            << c.slug << " / " << c.version << " / " << c.digest;
    }
}

// Each variant is signed with the real key, so a refusal can only come from how the statement is
// written. The variants differ in line endings, a trailing line feed, digest case, or a missing
// context tag.
TEST(VerifyPackageSignature, refuses_signatures_over_statements_written_another_way) {
    const std::string tag(build_settings::package_context_tag);
    std::string upper_digest(digest);
    std::transform(upper_digest.begin(), upper_digest.end(), upper_digest.begin(), ::toupper);
    const std::string variants[] = {
        tag + "\r\n" + std::string(slug) + "\r\n" + std::string(version) + "\r\n" + std::string(digest),
        tag + "\n" + std::string(slug) + "\n" + std::string(version) + "\n" + std::string(digest) + "\n",
        tag + "\n" + std::string(slug) + "\n" + std::string(version) + "\n" + upper_digest,
        std::string(slug) + "\n" + std::string(version) + "\n" + std::string(digest),
    };
    for (const auto& statement : variants) {
        const auto signature = testing::sign_with_package_key(
            std::span(reinterpret_cast<const unsigned char*>(statement.data()), statement.size()));
        EXPECT_FALSE(verify_package_signature(testing::base64_encode(signature), slug, version, digest)) << statement;
    }
}

// Each white space character is tried before, after and around the text. The list covers the ASCII
// ones, including vertical tab and form feed, and several multibyte UTF-8 ones.
TEST(VerifyPackageSignature, white_space_around_the_text_is_ignored) {
    const std::string signature = canonical_signature();
    const std::string_view spaces[] = {" ",        "\t",       "\n",           "\r\n",         "\x0B\x0C",
                                       "\xC2\x85", "\xC2\xA0", "\xE2\x80\x83", "\xE2\x80\xA8", "\xE3\x80\x80",
                                       " \t\n "};
    for (auto space : spaces) {
        EXPECT_TRUE(verify_package_signature(std::string(space) + signature, slug, version, digest));
        EXPECT_TRUE(verify_package_signature(signature + std::string(space), slug, version, digest));
        EXPECT_TRUE(
            verify_package_signature(std::string(space) + signature + std::string(space), slug, version, digest));
    }
}

TEST(VerifyPackageSignature, refuses_texts_outside_the_strict_base64_form) {
    const std::string signature = canonical_signature();
    // 64 signature bytes are 21 full groups of 3 plus 1 byte, so 22 groups of 4 characters give 88
    // characters, ending in two '=' signs.
    ASSERT_EQ(signature.size(), 88u);
    ASSERT_TRUE(signature.ends_with("=="));

    std::string inner_line_break = signature;
    // The line break goes in at character 44, halfway through, so it is not trailing white space
    // that trimming would remove.
    inner_line_break.insert(44, "\n");
    std::string inner_space = signature;
    inner_space.insert(10, " ");
    // The last data character carries 2 bits of data and 4 pad bits; set the lowest pad bit.
    std::string pad_bits_set = signature;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Characters 86 and 87 are the padding, so index 85 is the last data character.
    const auto last_value = std::string_view(alphabet).find(pad_bits_set[85]);
    // A canonical text has its pad bits clear, so OR-ing 1 into the alphabet index always changes
    // the character, as ASSERT_NE confirms.
    pad_bits_set[85] = alphabet[last_value | 1];
    ASSERT_NE(pad_bits_set, signature);
    // A character from outside the White_Space property (a zero-width space) is not trimmed.
    const std::string zero_width = "\xE2\x80\x8B" + signature;

    // Refused cases: text with one or both pad signs removed, extra pad signs, an extra group,
    // inner white space, set pad bits, a non-white-space prefix, empty or blank text, and padding
    // alone.
    const std::string cases[] = {
        signature.substr(0, 86),
        signature.substr(0, 87),
        signature + "=",
        signature + "==",
        signature + "AAAA",
        inner_line_break,
        inner_space,
        pad_bits_set,
        zero_width,
        "",
        " \n ",
        std::string(88, '='),
    };
    for (const auto& text : cases) EXPECT_FALSE(verify_package_signature(text, slug, version, digest)) << text;
}

TEST(VerifyPackageSignature, refuses_the_url_safe_alphabet) {
    // Find a digest whose signature uses "+" or "/", so the URL-safe form really differs.
    std::string digest_text(digest);
    std::string signature;
    // Varies the digest's last character until a signature holds '+' or '/'. The assertion after
    // the loop fails the test if no variant produces one.
    for (char last = '0'; last <= 'f'; ++last) {
        digest_text.back() = last;
        signature = testing::sign_package_statement(slug, version, digest_text);
        if (signature.find_first_of("+/") != std::string::npos) break;
    }
    ASSERT_NE(signature.find_first_of("+/"), std::string::npos);
    // The standard-alphabet text must verify first, so that the refusals below come only from the
    // alphabet change.
    ASSERT_TRUE(verify_package_signature(signature, slug, version, digest_text));
    std::string url_safe = signature;
    std::replace(url_safe.begin(), url_safe.end(), '+', '-');
    std::replace(url_safe.begin(), url_safe.end(), '/', '_');
    EXPECT_FALSE(verify_package_signature(url_safe, slug, version, digest_text));
    url_safe.resize(86);  // also without its padding
    EXPECT_FALSE(verify_package_signature(url_safe, slug, version, digest_text));
}

// Both texts are valid Base64, so a refusal here comes from the decoded length, not the text form.
TEST(VerifyPackageSignature, refuses_texts_of_63_and_65_bytes) {
    Bytes bytes = signature_bytes(canonical_signature());
    Bytes short_one(bytes.begin(), bytes.end() - 1);
    Bytes long_one = bytes;
    long_one.push_back(std::byte{0});
    EXPECT_FALSE(verify_package_signature(base64(short_one), slug, version, digest));
    EXPECT_FALSE(verify_package_signature(base64(long_one), slug, version, digest));
}

// s + L is the same scalar mod L, so a verifier that reduced s would still accept it; this one
// must refuse it.
TEST(VerifyPackageSignature, refuses_s_with_the_group_order_added) {
    const Bytes raised = with_group_order_added(signature_bytes(canonical_signature()));
    EXPECT_FALSE(verify_package_signature(base64(raised), slug, version, digest));
}

// Builds a signature with R as the neutral element and s = k·a, then proves the equation holds
// before expecting a refusal.
TEST(VerifyPackageSignature, refuses_a_small_order_r_for_which_the_equation_holds) {
    const std::string statement = testing::package_statement_text(slug, version, digest);
    const Bytes forged = signature_with_neutral_result(neutral_element, to_bytes(statement));
    // The equation [s]B = R + [k]A holds: [s]B equals [k]A, and R is the neutral element.
    const Point k = challenge(neutral_element, development_public_key(), to_bytes(statement));
    Point s_b{}, k_a{};
    // The noclamp variants multiply by the scalar exactly as given. This matches the arithmetic
    // used to build s and k, whereas the clamping versions would alter the scalars.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(s_b.data(), reinterpret_cast<const unsigned char*>(&forged[32])),
              0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(
                  k_a.data(), k.data(), reinterpret_cast<const unsigned char*>(development_public_key().data())),
              0);
    // The points are equal, so the equation is satisfied. The refusal below must therefore come
    // from R being of small order, not from a wrong s.
    ASSERT_EQ(s_b, k_a);
    EXPECT_FALSE(verify_package_signature(base64(forged), slug, version, digest));
}

// Rules that only the byte-level function shows, with keys and signatures made to pass a lax verifier.
TEST(VerifyEd25519Strict, refuses_crafted_vectors_that_a_lax_verifier_accepts) {
    const Bytes message = to_bytes(std::string_view("crafted"));
    const Bytes key = development_public_key();
    const Bytes zero_s(32);
    struct Case {
        std::string rule;
        Bytes public_key;
        Bytes signature;
    };
    // Every case is built so that [s]B = R + [k]A holds. For the cases where A is neutral, s = 0
    // gives [0]B, the neutral element, which equals neutral R plus [k] of neutral A. Each case
    // therefore isolates one strict rule.
    const Case cases[] = {
        {"R of small order (the neutral element)", key, signature_with_neutral_result(neutral_element, message)},
        {"R not canonical (the neutral element as y = p + 1)", key,
         signature_with_neutral_result(neutral_non_canonical, message)},
        {"R not a point (x = 0 with the sign bit set)", key,
         signature_with_neutral_result(neutral_with_sign_bit, message)},
        {"A of small order (the neutral element, s = 0)", to_bytes(neutral_element),
         signature_of(neutral_element, Point{})},
        {"A not canonical (the neutral element as y = p + 1, s = 0)", to_bytes(neutral_non_canonical),
         signature_of(neutral_element, Point{})},
        {"A not a point (x = 0 with the sign bit set, s = 0)", to_bytes(neutral_with_sign_bit),
         signature_of(neutral_element, Point{})},
        {"s equal to L (A and R the neutral element)", to_bytes(neutral_element),
         signature_of(neutral_element, group_order)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(verify_ed25519_strict(c.public_key, message, c.signature)) << c.rule;
    }
}

TEST(VerifyEd25519Strict, refuses_keys_that_are_no_valid_point_encoding) {
    const Bytes message = to_bytes(std::string_view("crafted"));
    const Bytes signature = to_bytes(testing::sign_with_package_key(
        std::span(reinterpret_cast<const unsigned char*>(message.data()), message.size())));
    ASSERT_TRUE(verify_ed25519_strict(development_public_key(), message, signature));

    Bytes off_curve(32);  // y = 2 has no x on the curve
    off_curve[0] = std::byte{2};
    Bytes non_canonical_on_curve = to_bytes(neutral_non_canonical);  // y = p + 3, a point of large order
    non_canonical_on_curve[0] = std::byte{0xf0};
    // Besides the off-curve and non-canonical keys, all-0xff bytes and the wrong lengths 31 and 33
    // are refused.
    const Bytes keys[] = {off_curve, non_canonical_on_curve, Bytes(32, std::byte{0xff}), Bytes(31), Bytes(33)};
    for (const auto& key : keys) EXPECT_FALSE(verify_ed25519_strict(key, message, signature));
}

// A genuine signature is checked first, so only the length change can cause the refusals: 65
// bytes, 63 bytes and none at all.
TEST(VerifyEd25519Strict, refuses_signatures_of_other_lengths) {
    const Bytes message = to_bytes(std::string_view("m"));
    Bytes signature = to_bytes(testing::sign_with_package_key(
        std::span(reinterpret_cast<const unsigned char*>(message.data()), message.size())));
    ASSERT_TRUE(verify_ed25519_strict(development_public_key(), message, signature));
    signature.push_back(std::byte{0});
    EXPECT_FALSE(verify_ed25519_strict(development_public_key(), message, signature));
    signature.resize(63);
    EXPECT_FALSE(verify_ed25519_strict(development_public_key(), message, signature));
    EXPECT_FALSE(verify_ed25519_strict(development_public_key(), message, Bytes{}));
}

// Valid Wycheproof vectors that the strict rules refuse, each with the rule that refuses it.
const std::map<int, std::string> valid_vectors_refused_by_strict_rules{};

// A vector is expected to verify only if Wycheproof marks it valid and its tcId is not in the
// refused map. The final count must equal numberOfTests, so no group or test is skipped.
TEST(VerifyEd25519Strict, agrees_with_the_wycheproof_vectors) {
    const std::filesystem::path file = LARKSPIRE_SHARED_TESTDATA_DIR "/wycheproof/ed25519_test.json";
    // The vectors live in shared test data. Without the file the test is skipped rather than
    // failed.
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "Wycheproof vectors not found at " << file;
    const auto vectors = nlohmann::json::parse(std::ifstream(file));
    int checked = 0;
    for (const auto& group : vectors.at("testGroups")) {
        const Bytes key = from_hex(group.at("publicKey").at("pk").get<std::string>());
        for (const auto& test : group.at("tests")) {
            const int id = test.at("tcId").get<int>();
            const bool valid = test.at("result").get<std::string>() == "valid";
            const bool expected = valid && !valid_vectors_refused_by_strict_rules.contains(id);
            const bool verified = verify_ed25519_strict(key, from_hex(test.at("msg").get<std::string>()),
                                                        from_hex(test.at("sig").get<std::string>()));
            EXPECT_EQ(verified, expected) << "tcId " << id << ": " << test.at("comment").get<std::string>();
            ++checked;
        }
    }
    EXPECT_EQ(checked, vectors.at("numberOfTests").get<int>());
}

// Canonical here means all of the following: length a multiple of four; padding only at the end
// and only as much as the byte count needs; zero pad bits, so "Zh==" and "Zm9=" are refused while
// "Zg==" and "Zm8=" decode; no white space; the standard alphabet only; and no NUL.
TEST(DecodeBase64Strict, decodes_canonical_texts_and_refuses_every_other_form) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zg", std::nullopt},
        {"Zg=", std::nullopt},
        {"Zg===", std::nullopt},
        {"Zm9v=", std::nullopt},
        {"Zm9v====", std::nullopt},
        {"Zh==", std::nullopt},
        {"Zm9=", std::nullopt},
        {"Z===", std::nullopt},
        {"Z", std::nullopt},
        {"Zg==Zg==", std::nullopt},
        {"Zg=a", std::nullopt},
        {"Zm 9v", std::nullopt},
        {" Zm9v", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"-_-_", std::nullopt},
        {"====", std::nullopt},
        {std::string_view("Zm9v\0", 5), std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64_strict(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded) << c.text;
            EXPECT_EQ(*decoded, to_bytes(*c.bytes)) << c.text;
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
}

// Only characters with the White_Space property are removed, and only at the two ends, so "a b"
// keeps its inner space. Zero-width space, the information separators and a two-byte non-space
// character are left in place.
TEST(TrimUnicodeWhiteSpace, removes_white_space_characters_only_at_both_ends) {
    struct Case {
        std::string_view text, trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\r\x0B\x0C", ""},
        {" a b ", "a b"},
        {"\xC2\xA0x\xE2\x80\x8A", "x"},
        {"\xE1\x9A\x80\xE2\x80\xAF\xE2\x81\x9F"
         "x"
         "\xE2\x80\xA9\xC2\x85",
         "x"},
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space has no White_Space property
        {"\x1Cx\x1F", "\x1Cx\x1F"},          // nor have the information separators
        {"x\xE3\x80\x80", "x"},
        {"\xC3\xA4", "\xC3\xA4"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace larkspire::packages
