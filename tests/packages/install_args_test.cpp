/*
 * Tests read_install_args, which builds InstallArgs from a JSON value given either as an object
 * with named fields or as a five-element array. The cases check that both forms give the same
 * fields, that field contents are passed through unchecked, and that each malformed value fails
 * with one exact complaint text.
 */
#include "packages/install_args.h"

#include <gtest/gtest.h>

namespace larkspire::packages {
namespace {

using nlohmann::json;

TEST(InstallArgs, is_read_from_an_object_or_an_array_of_five_strings) {
    // Key order does not matter, and the unknown "extra" field is ignored rather than rejected.
    const json object{{"url", "http://x/p.zip"}, {"signature", "sig"},  {"sha256", "AB"},
                      {"version", "1.0.0"},      {"slug", "pdf-merge"}, {"extra", 1}};
    // Positional form, in the order slug, version, sha256, signature, url; the loop expects the
    // same result from both values.
    const json array = json::array({"pdf-merge", "1.0.0", "AB", "sig", "http://x/p.zip"});
    for (const auto& value : {object, array}) {
        auto args = read_install_args(value);
        ASSERT_TRUE(args) << args.error();
        EXPECT_EQ(args->slug, "pdf-merge");
        EXPECT_EQ(args->version, "1.0.0");
        EXPECT_EQ(args->sha256, "AB");
        EXPECT_EQ(args->signature, "sig");
        EXPECT_EQ(args->url, "http://x/p.zip");
    }
}

TEST(InstallArgs, leaves_the_content_to_the_installation) {
    // None of these strings is a usable slug, digest or address, yet reading succeeds and the
    // spaces around " ab " are kept, so validation is left to the installation.
    auto args = read_install_args(json::array({"Not A Slug", "", " ab ", "", "::"}));
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->sha256, " ab ");
}

TEST(InstallArgs, malformed_values_get_the_readers_complaint) {
    struct Case {
        json value;
        std::string complaint;
    };
    // Wrong types, array lengths other than five (0, 4 and 6) and missing fields each have their
    // own text. When several fields are missing, only the first absent one in the order slug,
    // version, sha256, signature, url is named: the third case lacks both sha256 and signature but
    // reports sha256.
    const Case cases[] = {
        {json(nullptr), "invalid type: null, expected struct InstallArgs"},
        {json(5), "invalid type: integer `5`, expected struct InstallArgs"},
        {json("pdf-merge"), "invalid type: string \"pdf-merge\", expected struct InstallArgs"},
        {json::array({"a", "b", "c", "d"}), "invalid length 4, expected struct InstallArgs with 5 elements"},
        {json::array({"a", "b", "c", "d", "e", "f"}), "invalid length 6, expected struct InstallArgs with 5 elements"},
        {json::array(), "invalid length 0, expected struct InstallArgs with 5 elements"},
        {json::object(), "missing field `slug`"},
        {json{{"slug", "a"}, {"version", "1.0.0"}, {"url", "u"}}, "missing field `sha256`"},
        {json{{"slug", "a"}, {"version", "1.0.0"}, {"sha256", "d"}, {"signature", "s"}}, "missing field `url`"},
        {json{{"slug", 5}, {"version", "1.0.0"}, {"sha256", "d"}, {"signature", "s"}, {"url", "u"}},
         "invalid type: integer `5`, expected a string"},
        {json::array({"a", "1.0.0", "d", nullptr, "u"}), "invalid type: null, expected a string"},
    };
    // Each value must fail, and the error text must match the expected complaint exactly.
    for (const auto& [value, complaint] : cases) {
        auto args = read_install_args(value);
        ASSERT_FALSE(args) << value.dump();
        EXPECT_EQ(args.error(), complaint) << value.dump();
    }
}

}  // namespace
}  // namespace larkspire::packages
