/*
 * Checks read_run_args, which turns a JSON value into the seven run fields or an error text. An
 * object is read by key in any order, and keys it does not know are ignored. An array must hold
 * exactly seven values in field order: run_id, slug, version, entry, trigger, inputs, config. Any
 * other JSON type is refused. Inputs and config take any JSON value, while the other five must be
 * strings.
 */
#include "runner/run_args.h"

#include <gtest/gtest.h>

namespace larkspire::runner {
namespace {

using nlohmann::json;

TEST(RunArgs, are_read_from_an_object_whatever_the_key_order_and_other_keys_are_ignored) {
    const json value = json::parse(
        R"({"config":{"k":1},"inputs":null,"trigger":"manual","entry":"main.py","version":"1.0.0",
            "slug":"pdf-merge","run_id":"r-1","extra":true})");
    auto args = read_run_args(value);
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->run_id, "r-1");
    EXPECT_EQ(args->slug, "pdf-merge");
    EXPECT_EQ(args->version, "1.0.0");
    EXPECT_EQ(args->entry, "main.py");
    EXPECT_EQ(args->trigger, "manual");
    // A member that is present but null counts as given for inputs, whereas a null trigger is
    // refused as the wrong type.
    EXPECT_TRUE(args->inputs.is_null());
    EXPECT_EQ(args->config, json({{"k", 1}}));
}

// Here config is the string "x" and inputs an array, so neither has to be an object.
TEST(RunArgs, are_read_from_an_array_of_seven_values_in_field_order) {
    const json value = json::array({"r-1", "pdf-merge", "1.0.0", "src/main.py", "manual", json::array({1}), "x"});
    auto args = read_run_args(value);
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->run_id, "r-1");
    EXPECT_EQ(args->entry, "src/main.py");
    EXPECT_EQ(args->inputs, json::array({1}));
    EXPECT_EQ(args->config, "x");
}

// Each complaint is compared as exact text, with backquotes around a shown integer or boolean and
// double quotes around a shown string. Arrays of six and of eight values both report their actual
// length.
TEST(RunArgs, malformed_values_are_refused_with_the_readers_complaint) {
    const json complete = json::parse(
        R"({"run_id":"r","slug":"s","version":"1.0.0","entry":"m.py","trigger":"manual","inputs":{},"config":{}})");
    const auto without = [&](const char* key) {
        json value = complete;
        value.erase(key);
        return value;
    };
    const auto with = [&](const char* key, json member) {
        json value = complete;
        value[key] = std::move(member);
        return value;
    };
    struct Case {
        json value;
        std::string complaint;
    };
    const Case cases[] = {
        {json(5), "invalid type: integer `5`, expected struct RunArgs"},
        {json("run"), "invalid type: string \"run\", expected struct RunArgs"},
        {json(nullptr), "invalid type: null, expected struct RunArgs"},
        {json::array({"r", "s", "1.0.0", "m.py", "manual", 1}),
         "invalid length 6, expected struct RunArgs with 7 elements"},
        {json::array({"r", "s", "1.0.0", "m.py", "manual", 1, 2, 3}),
         "invalid length 8, expected struct RunArgs with 7 elements"},
        {json::object(), "missing field `run_id`"},
        {without("inputs"), "missing field `inputs`"},
        {without("config"), "missing field `config`"},
        {with("slug", 7), "invalid type: integer `7`, expected a string"},
        {with("trigger", nullptr), "invalid type: null, expected a string"},
        {json::array({"r", "s", "1.0.0", true, "manual", 1, 2}), "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& [value, complaint] : cases) {
        auto args = read_run_args(value);
        ASSERT_FALSE(args) << value.dump();
        EXPECT_EQ(args.error(), complaint) << value.dump();
    }
}

// The second value lacks entry, inputs and config, yet only entry is named because it comes first
// in field order. The first value lacks run_id among others.
TEST(RunArgs, the_first_missing_field_in_field_order_is_named) {
    const json value = json::parse(R"({"config":{},"slug":"s"})");
    EXPECT_EQ(read_run_args(value).error(), "missing field `run_id`");
    const json later = json::parse(R"({"run_id":"r","slug":"s","version":"1.0.0","trigger":"t"})");
    EXPECT_EQ(read_run_args(later).error(), "missing field `entry`");
}

}  // namespace
}  // namespace larkspire::runner
