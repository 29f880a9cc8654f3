#include "runner/event_json.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace larkspire::runner {
namespace {

using nlohmann::json;

// A double in its shortest form that reads back to it, in the JSON library's layout: fixed notation
// from 1e-4 to below 1e15 (an integral value with ".0"), scientific otherwise.
std::string shortest_double_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    std::array<char, 400> digits{};
    const bool fixed = std::fabs(value) >= 1e-4 && std::fabs(value) < 1e15;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                   fixed ? std::chars_format::fixed : std::chars_format::scientific)
                         .ptr;
    std::string text(digits.data(), end);
    if (fixed && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// The JSON library's compact text, but with doubles in their shortest form: the library writes 17
// digits for some doubles that fewer digits name exactly (0.01207 as 0.012070000000000001).
std::string reference_text(const json& value) {
    const auto members = [&](char open, char close, bool with_keys) {
        std::string out(1, open);
        for (const auto& [key, member] : value.items()) {
            if (out.size() > 1) out += ',';
            if (with_keys) out += json(key).dump() + ':';
            out += reference_text(member);
        }
        return out + close;
    };
    switch (value.type()) {
        case json::value_t::object:
            return members('{', '}', true);
        case json::value_t::array:
            return members('[', ']', false);
        case json::value_t::number_float:
            return shortest_double_text(value.get<double>());
        default:
            return value.dump();
    }
}

// The JSON library is the reference: the same texts are valid, and the compact form is its dump()
// (with doubles in their shortest form).
// One reader reads every text after the one before, appending to what is already written, as the
// run loop uses it; a fault that leaves state behind shows in a later text.
void expect_as_the_json_library(const std::string& text) {
    static EventReader reader;
    static std::string out;
    const json reference = json::parse(text, nullptr, false);
    out = "before";
    const ReadValue read = reader.append_compact(text, 127, out);
    if (reference.is_discarded()) {
        EXPECT_EQ(read, ReadValue::Invalid) << text << " gave " << out;
        EXPECT_EQ(out, "before") << text;
    } else {
        ASSERT_NE(read, ReadValue::Invalid) << text;
        EXPECT_EQ(out, "before" + reference_text(reference)) << text;
        const bool is_done = reference.is_object() && reference.contains("event") && reference["event"] == "done";
        EXPECT_EQ(read == ReadValue::DoneEvent, is_done) << text;
    }
}

TEST(EventJson, writes_what_the_json_library_writes_for_chosen_texts) {
    const std::vector<std::string> texts = {
        "{}",
        "[]",
        " [ ] ",
        "{\"a\":1}",
        R"({"b":1,"a":2,"c":{"z":[],"y":{}}})",
        R"({"a":1,"a":2})",
        R"({"a":{"x":1},"a":[2]})",
        R"({"":0,"\u0000":1,"\u007f":2,"ä":3,"a":4,"A":5})",
        "0",
        "-0",
        "1",
        "-1",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "0.5",
        "1.0",
        "1e2",
        "1E+2",
        "1e-2",
        "-0.0",
        "1.5e300",
        "1e400",
        "-1e400",
        "1e-400",
        "4.9e-324",
        "2.2250738585072014e-308",
        "123456789012345678901234567890",
        "0.1",
        "0.01207",
        "0.012070000000000001",
        "-0.0001",
        "0.00012340",
        "123456789012345.6",
        "999999999999999.9",
        "1000000000000000.5",
        "3.141592653589793238",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "1e+",
        "0x10",
        "NaN",
        "Infinity",
        "true",
        "false",
        "null",
        "tru",
        "nul",
        "truex",
        "\"\"",
        "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"",
        "\"\\u00e4\\u20AC\\ud83d\\ude00\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\\ud800x\"",
        "\"\\u12\"",
        "\"\\x\"",
        "\"tab\there\"",
        "\"line\nbreak\"",
        "\"\x01\"",
        "\"\\u0001\\u001f\"",
        "\"ä€😀\"",
        "\"unterminated",
        "[1,]",
        "[,1]",
        "[1 2]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{\"a\":}",
        "{1:2}",
        "[1]]",
        "[[1]",
        "{} {}",
        "  \t\r\n{\"k\" : [ 1 , 2 ] }\n ",
        "",
        " ",
        "[\"]\"]",
        "{\"}\":\"{\"}",
        R"([{"b":2,"a":1},{"d":[{"z":0,"y":null}]}])",
        R"({"event":"progress","fraction":0.5,"message":"x"})",
        // Written as read, or not: each kind of difference once, inside and beside unchanged text.
        R"({"a":-0,"b":[-0,0,-1,10,0.5,0.50,1e1,100.0,1.5e-07,1.5e-7,0.0001,0.00001]})",
        R"({"event":"\u0064one"})",
        R"({"event":"done","event":"x"})",
        R"({"event":"x","event":"done"})",
        R"({"event" : "done"})",
        R"({"z":"\/","a\u00e4":"\u00e4\n\"\\\t","a\u00e3":1,"\/":{"y":1,"x":[{"b":0,"a":0}]}})",
        R"({"k\n":1,"k":2,"k\u0000":3,"k\"":4})",
        R"(["\b\f\n\r\t\"\\","\u0001","\u001F","\u007f","\u00E4"])",
        R"({"messages":"0123456789abcdef\"0123456789abcdef","m":"0123456789abcdef\u00e40123456789"})",
    };
    for (const auto& text : texts) expect_as_the_json_library(text);
}

TEST(EventJson, agrees_with_the_json_library_on_random_token_soup) {
    const std::vector<std::string> tokens = {
        "{",    "}",     "[",     "]", ",",  ":", "\"",      "\"k\"", "\"a\"", "\"\\u00e4\"", "\\",
        "\\u",  "d83d",  "ude00", "0", "1",  "-", ".",       "e",     "E",     "+",           "12",
        "true", "false", "null",  " ", "\n", "x", "\"\\n\"", "1e999", "\t",
    };
    std::mt19937 random(20240611);
    for (int sample = 0; sample < 50000; ++sample) {
        std::string text;
        const int count = static_cast<int>(random() % 12) + 1;
        for (int i = 0; i < count; ++i) text += tokens[random() % tokens.size()];
        expect_as_the_json_library(text);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(EventJson, agrees_with_the_json_library_on_random_values) {
    std::mt19937_64 random(7);
    std::function<json(int)> make = [&](int depth) -> json {
        switch (random() % (depth > 4 ? 5 : 7)) {
            case 0:
                return nullptr;
            case 1:
                return (random() & 1) != 0;
            case 2:
                return static_cast<std::int64_t>(random());
            case 3:
                return std::ldexp(static_cast<double>(random() % 100000) - 50000, static_cast<int>(random() % 80) - 40);
            case 4: {
                std::string text;
                for (int i = static_cast<int>(random() % 6); i > 0; --i) {
                    static const char* const fragments[] = {
                        "a", "Z", "\"", "\\", "\n", "\x01", "\xC3\xA4", "/", "\xF0\x9F\x98\x80"};
                    text += fragments[random() % std::size(fragments)];
                }
                return text;
            }
            case 5: {
                json array = json::array();
                for (int i = static_cast<int>(random() % 4); i > 0; --i) array.push_back(make(depth + 1));
                return array;
            }
            default: {
                json object = json::object();
                for (int i = static_cast<int>(random() % 4); i > 0; --i) {
                    static const char* const keys[] = {"a", "b", "A", "B", "\xC3\xA4", ""};
                    object[keys[random() % std::size(keys)]] = make(depth + 1);
                }
                return object;
            }
        }
    };
    for (int sample = 0; sample < 20000; ++sample) {
        const json value = make(0);
        expect_as_the_json_library(value.dump());
        expect_as_the_json_library(value.dump(2));
        if (::testing::Test::HasFailure()) return;
    }
}

// Automations write doubles in their shortest form (as Python's repr does); the short fractions
// that progress events carry are kept as they are, and must still be what the library writes.
TEST(EventJson, agrees_with_the_json_library_on_shortest_decimal_fractions) {
    std::mt19937_64 random(11);
    const auto shortest = [](double value) {
        std::array<char, 64> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        return std::string(digits.data(), end);
    };
    for (int i = 1; i < 100000; i += 7) expect_as_the_json_library(shortest(i / 100000.0));
    for (int sample = 0; sample < 20000; ++sample) {
        // Up to 17 significant digits at a scale from 1e-6 to 1e16, either sign.
        const double mantissa = static_cast<double>(random() % 100000000000000000ULL);
        const double value = mantissa * std::pow(10.0, static_cast<double>(random() % 40) - 23);
        const std::string text = shortest((random() & 1) != 0 ? -value : value);
        expect_as_the_json_library(text);
        expect_as_the_json_library(R"({"fraction":)" + text + "}");
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(EventJson, a_byte_order_mark_is_not_white_space) {
    // The JSON library would skip it at the very start; here it is text that is not JSON.
    EXPECT_FALSE(read_event_text("\xEF\xBB\xBF{}", 127));
    EXPECT_FALSE(read_event_text("{}\xEF\xBB\xBF", 127));
}

TEST(EventJson, nesting_is_limited_to_the_given_depth) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(read_event_text(nested(127), 127));
    EXPECT_FALSE(read_event_text(nested(128), 127));
    EXPECT_FALSE(read_event_text(std::string(126, '[') + "{\"a\":[]}" + std::string(126, ']'), 127));
    EXPECT_TRUE(read_event_text(std::string(126, '[') + "{\"a\":1}" + std::string(126, ']'), 127));
    EXPECT_FALSE(read_event_text(std::string(1000000, '['), 127));
}

TEST(EventJson, strings_are_escaped_as_the_json_library_escapes_them) {
    const std::string text = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f ä", 17);
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, json(text).dump());
}

}  // namespace
}  // namespace larkspire::runner
