/*
 * Checks two things: that sha256_hex writes a digest as lower-case hexadecimal, and that
 * digest_matches compares an expected digest text with a computed one. The comparison ignores
 * letter case but refuses any added, missing or surrounding character.
 */
#include "packages/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspire::packages {
namespace {

// Reinterprets each character as one byte, with no terminating zero, so an empty text gives an
// empty vector.
std::vector<std::byte> bytes_of(std::string_view text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

TEST(Digest, is_lower_case_hexadecimal_most_significant_digit_first) {
    EXPECT_EQ(sha256_hex(bytes_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, matches_without_case_but_with_exact_length) {
    const std::string computed = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        std::string expected;
        bool matches;
    };
    // Upper and mixed case match. A leading or trailing space, a newline, 63 or 65 digits, empty
    // text or a changed first digit do not.
    const Case cases[] = {
        {computed, true},
        {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {"Ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015aD", true},
        {" " + computed, false},
        {computed + " ", false},
        {computed + "\n", false},
        {computed.substr(0, 63), false},
        {computed + "0", false},
        {"", false},
        {"ca7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
    };
    for (const auto& [expected, matches] : cases) EXPECT_EQ(digest_matches(expected, computed), matches) << expected;
}

}  // namespace
}  // namespace larkspire::packages
