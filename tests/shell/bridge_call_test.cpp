/*
 * Tests how bridge calls are read and turned into command arguments; a call is a JSON text with
 * cmd, args, key and an optional raw flag. read_bridge_call accepts a call only when its key
 * matches the launch key drawn for the test, and it refuses unreadable text and nesting that is
 * too deep. command_arguments then gives an object view of args, or, with raw set, decodes a
 * base64 string into bytes. command_kind marks a command as built in by the dot in its name.
 */
#include <gtest/gtest.h>

#include "common/json_nesting.h"
#include "shell/bridge_call.h"

namespace larkspire::shell {
namespace {

// Builds a call with all three members; the tests vary only the key to exercise the launch key
// rule.
std::string call_text(const std::string& cmd, const nlohmann::json& args, const std::string& key) {
    return nlohmann::json{{"cmd", cmd}, {"args", args}, {"key", key}}.dump();
}

TEST(BridgeCall, reads_a_call_that_carries_the_launch_key) {
    auto key = LaunchKey::draw();
    auto call = read_bridge_call(call_text("app_info", {{"a", 1}}, key.text()), key);
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->command, "app_info");
    EXPECT_EQ(call->args, (nlohmann::json{{"a", 1}}));
    EXPECT_FALSE(call->raw);
}

TEST(BridgeCall, refuses_calls_without_the_launch_key_naming_the_command) {
    auto key = LaunchKey::draw();
    auto other = LaunchKey::draw();
    // A key from another draw, an empty key, no key at all and a non-string key all get the same
    // refusal, and it names the command.
    for (const auto& text : {call_text("app_info", {}, other.text()), call_text("app_info", {}, ""),
                             nlohmann::json{{"cmd", "app_info"}, {"args", nlohmann::json::object()}}.dump(),
                             nlohmann::json{{"cmd", "app_info"}, {"key", 5}}.dump()}) {
        auto call = read_bridge_call(text, key);
        ASSERT_FALSE(call.has_value()) << text;
        EXPECT_EQ(call.error(), "command app_info refused: the call does not carry the launch key");
    }
}

TEST(BridgeCall, refuses_what_cannot_be_read) {
    auto key = LaunchKey::draw();
    // Empty text, non-JSON, an array, a non-string cmd and a bare JSON string are all refused.
    for (const std::string text : {"", "not json", "[1,2]", "{\"cmd\": 5}", "\"app_info\""})
        EXPECT_FALSE(read_bridge_call(text, key).has_value()) << text;
}

// For depth 3 this gives "[[[]]]": depth opening brackets, then as many closing ones.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeCall, arguments_nested_deeper_than_an_event_may_nest_are_refused_before_parsing) {
    auto key = LaunchKey::draw();
    auto text_with = [&](const std::string& path) {
        return R"({"cmd":"open_path","key":")" + key.text() + R"(","args":{"path":)" + path + "}}";
    };
    // The argument object is one level itself; brackets inside strings do not count.
    const std::string deepest = nested_arrays(max_json_nesting - 1);
    auto call = read_bridge_call(text_with(deepest), key);
    ASSERT_TRUE(call.has_value()) << call.error();
    auto arguments = command_arguments(std::move(*call));
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ((*arguments->member("open_path", "path"))->dump(), deepest);
    ASSERT_TRUE(read_bridge_call(text_with("\"" + std::string(300000, '[') + "\""), key).has_value());

    // Both the first refused depth and a far deeper one get the generic read error, not the launch
    // key refusal.
    for (std::size_t depth : {std::size_t{max_json_nesting}, std::size_t{200000}}) {
        auto refused = read_bridge_call(text_with(nested_arrays(depth)), key);
        ASSERT_FALSE(refused.has_value()) << depth;
        EXPECT_EQ(refused.error(), "the command call could not be read") << depth;
    }
}

TEST(BridgeCall, tells_built_in_service_commands_by_their_dot) {
    // A dot in the name marks a built-in service command; app_info has none, so it is the app's
    // own.
    EXPECT_EQ(command_kind("app_info"), CommandKind::Own);
    EXPECT_EQ(command_kind("dialog.open"), CommandKind::BuiltIn);
    EXPECT_EQ(command_kind("window.title"), CommandKind::BuiltIn);
}

TEST(BridgeCall, turns_raw_base64_arguments_into_bytes) {
    auto key = LaunchKey::draw();
    // With raw set, args is a base64 string rather than an object.
    auto text = nlohmann::json{{"cmd", "upload"}, {"args", "AAEC/w=="}, {"raw", true}, {"key", key.text()}}.dump();
    auto call = read_bridge_call(text, key);
    ASSERT_TRUE(call.has_value());
    auto arguments = command_arguments(std::move(*call));
    ASSERT_TRUE(arguments.has_value());
    // Raw arguments have no object, so a member lookup gives an empty result rather than failing.
    EXPECT_EQ(arguments->object(), nullptr);
    auto member = arguments->member("upload", "path");
    EXPECT_FALSE(member.has_value());

    // "a b" contains a space, which is not base64; the call is still read, and only
    // command_arguments refuses it.
    auto bad = nlohmann::json{{"cmd", "upload"}, {"args", "a b"}, {"raw", true}, {"key", key.text()}}.dump();
    auto bad_call = read_bridge_call(bad, key);
    ASSERT_TRUE(bad_call.has_value());
    EXPECT_FALSE(command_arguments(std::move(*bad_call)).has_value());
}

// Every system reads a raw body as the GLib decoder did: "=" is a zero sextet that drops the byte
// it would end, and an incomplete last group is dropped.
TEST(BridgeCall, reads_raw_base64_bodies_group_by_group) {
    struct Case {
        std::string text;
        std::vector<int> bytes;
    };
    // The cases cover whole groups, both padding forms, trailing groups of two and three
    // characters, padding in the middle of the text, and text that is only padding.
    const std::vector<Case> cases = {
        {"", {}},
        {"AAEC/w==", {0x00, 0x01, 0x02, 0xff}},
        {"+/+/", {0xfb, 0xff, 0xbf}},
        {"QUJD", {'A', 'B', 'C'}},
        {"QUI=", {'A', 'B'}},
        {"QQ==", {'A'}},
        {"QUJDRA", {'A', 'B', 'C'}},
        {"QUJDR", {'A', 'B', 'C'}},
        {"QQ==QUI=", {'A', 'A', 'B'}},
        {"QU=D", {'A', 0x03}},
        {"====", {0x00}},
    };
    auto key = LaunchKey::draw();
    for (const auto& [text, bytes] : cases) {
        auto call = read_bridge_call(
            nlohmann::json{{"cmd", "upload"}, {"args", text}, {"raw", true}, {"key", key.text()}}.dump(), key);
        ASSERT_TRUE(call.has_value()) << text;
        auto arguments = command_arguments(std::move(*call));
        ASSERT_TRUE(arguments.has_value()) << text;
        ASSERT_NE(arguments->raw(), nullptr) << text;
        std::vector<int> read;
        // Each byte is converted to an int so it can be compared with the expected list.
        for (std::byte byte : *arguments->raw()) read.push_back(std::to_integer<int>(byte));
        EXPECT_EQ(read, bytes) << text;
    }
}

}  // namespace
}  // namespace larkspire::shell
