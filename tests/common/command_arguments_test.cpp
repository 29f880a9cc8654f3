/*
 * Checks how command arguments are read. read_record_fields takes an object by field name or an
 * array by position, both in the given field order, and words each rejection in a fixed form.
 * CommandArguments::read adds the command and parameter names to a value's refusal. It reports a
 * missing key and a raw-bytes body with their own messages.
 */
#include "common/command_arguments.h"

#include <gtest/gtest.h>

namespace larkspire {
namespace {

using nlohmann::json;

// This list fixes the result's index order: [0] is slug and [1] is version, whatever order the
// input uses.
constexpr std::array<std::string_view, 2> pair_fields{"slug", "version"};

TEST(CommandArguments, a_record_is_read_from_an_object_or_an_array_in_field_order) {
    // The extra field "x" is ignored; only the listed fields are read.
    const json object{{"version", "1.0.0"}, {"slug", "a"}, {"x", 1}};
    auto from_object = read_record_fields(object, "PackageRef", pair_fields);
    ASSERT_TRUE(from_object);
    EXPECT_EQ(*(*from_object)[0], "a");
    EXPECT_EQ(*(*from_object)[1], "1.0.0");

    const json array = json::array({"a", "1.0.0"});
    auto from_array = read_record_fields(array, "PackageRef", pair_fields);
    ASSERT_TRUE(from_array);
    EXPECT_EQ(*(*from_array)[0], "a");
}

TEST(CommandArguments, record_complaints_name_the_expected_form) {
    struct Case {
        json value;
        std::string complaint;
    };
    // An array needs exactly as many elements as there are fields. An object reports the first
    // missing field in field order, so {} names slug rather than version.
    const Case cases[] = {
        {json::array({"a"}), "invalid length 1, expected struct PackageRef with 2 elements"},
        {json::array({"a", "b", "c"}), "invalid length 3, expected struct PackageRef with 2 elements"},
        {json(5), "invalid type: integer `5`, expected struct PackageRef"},
        {json("x"), "invalid type: string \"x\", expected struct PackageRef"},
        {json::object(), "missing field `slug`"},
        {json{{"slug", "a"}}, "missing field `version`"},
    };
    for (const auto& [value, complaint] : cases) {
        auto result = read_record_fields(value, "PackageRef", pair_fields);
        ASSERT_FALSE(result) << value.dump();
        EXPECT_EQ(result.error(), complaint);
    }
}

TEST(CommandArguments, refusals_name_the_command_and_the_parameter) {
    CommandArguments arguments(json{{"path", 5}});
    EXPECT_EQ(arguments.read("open_path", "path", read_string).error(),
              "invalid args `path` for command `open_path`: invalid type: integer `5`, expected a string");
    // A missing key gets its own message, without backticks, unlike a wrong type.
    EXPECT_EQ(arguments.read("open_path", "key", read_string).error(), "command open_path missing required key key");

    // A body of raw bytes, here one byte, refuses any key because there is no JSON object to look
    // in.
    CommandArguments raw(CommandArguments::RawBody{std::byte{1}});
    EXPECT_EQ(raw.read("secret_get", "key", read_string).error(),
              "command secret_get expected a JSON object of arguments with the key key, but received raw bytes");

    CommandArguments good(json{{"path", "/tmp"}});
    EXPECT_EQ(good.read("open_path", "path", read_string).value(), "/tmp");
}

}  // namespace
}  // namespace larkspire
