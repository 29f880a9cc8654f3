/*
 * Checks the Z85 encoder on fixed byte groups and on an input it must refuse. Also checks that
 * each drawn LaunchKey is twenty Z85 characters, differs from other draws and matches only its
 * exact text.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "shell/launch_key.h"
#include "shell/z85.h"

namespace larkspire::shell {
namespace {

TEST(Z85, encodes_the_reference_example_as_HelloWorld) {
    std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(Z85, writes_extreme_groups_with_the_first_and_last_characters) {
    std::array<std::uint8_t, 8> bytes{0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    // Both extremes of a four-byte group, so the encoding is checked at the bounds of its range.
    EXPECT_EQ(z85_encode(bytes), "00000%nSc0");
}

TEST(Z85, refuses_a_length_that_is_not_a_multiple_of_four) {
    std::array<std::uint8_t, 3> bytes{1, 2, 3};
    // Three bytes cannot form a group, so the result is empty rather than a partial encoding.
    EXPECT_EQ(z85_encode(bytes), "");
}

TEST(LaunchKey, is_twenty_characters_of_the_z85_alphabet) {
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    auto key = LaunchKey::draw();
    ASSERT_EQ(key.text().size(), 20u);
    for (char c : key.text()) EXPECT_NE(alphabet.find(c), std::string::npos) << c;
}

TEST(LaunchKey, differs_from_launch_to_launch) {
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) keys.insert(LaunchKey::draw().text());
    EXPECT_EQ(keys.size(), 50u);
}

TEST(LaunchKey, matches_only_its_own_text) {
    auto key = LaunchKey::draw();
    auto other = LaunchKey::draw();
    EXPECT_TRUE(key.matches(key.text()));
    EXPECT_FALSE(key.matches(other.text()));
    // The match is on the whole text: a prefix one character short fails, and so does one
    // character more.
    EXPECT_FALSE(key.matches(key.text().substr(0, 19)));
    EXPECT_FALSE(key.matches(key.text() + "x"));
    EXPECT_FALSE(key.matches(""));
}

}  // namespace
}  // namespace larkspire::shell
