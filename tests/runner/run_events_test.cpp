/*
 * Checks how one output line becomes what the page receives, how invalid UTF-8 is repaired, and
 * how a run's outcome is decided and written. A line starting with the exact marker and holding
 * one JSON value becomes an event whose compact text lists object keys sorted. Any other non-blank
 * line becomes a log event carrying the line, with bad bytes replaced. decide_outcome maps the
 * cancel flag and a done object to a status, and outcome_json writes it.
 */
#include "runner/run_events.h"

#include <gtest/gtest.h>

#include <string>

#include "runner/lossy_utf8.h"
#include "runner/run_outcome.h"

namespace larkspire::runner {
namespace {

using nlohmann::json;

// The compact text the page would receive for a line, or "skipped".
std::string sent_for(std::string line) {
    // event_of_line gives nothing for a line that is empty once its line ending is cut off;
    // otherwise it gives an event whose compact text is compared here.
    auto event = event_of_line(line);
    return event ? event->compact : "skipped";
}

// The library writes object keys in sorted order, here event, level, message. Event lines get the
// same sorting, nested objects included, as the second case below shows.
std::string log_of(const std::string& message) {
    return json{{"event", "log"}, {"level", "info"}, {"message", message}}.dump();
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The marker must start the line and match in case, and exactly one JSON value may follow it, with
// whitespace around it. A byte order mark, a lone surrogate escape, a number too large for a
// double, or anything else sends the whole line as a log message. A trailing run of \r and \n is
// cut off, but a \r inside the line stays. A whitespace-only line is logged, while an empty one is
// skipped.
TEST(OutputLines, become_events_or_log_lines) {
    struct Case {
        std::string line;
        std::string sent;
    };
    // An integer just above the unsigned 64-bit range turns into a double, written as
    // 1.8446744073709552e+19.
    const Case cases[] = {
        {R"(::kavri::{"fraction":0.5,"event":"progress"})"
         "\n",
         R"({"event":"progress","fraction":0.5})"},
        {R"(::kavri::{"b":{"z":1,"a":2},"a":[{"y":1,"x":2}]})", R"({"a":[{"x":2,"y":1}],"b":{"a":2,"z":1}})"},
        {"::kavri::[1,2]\n", "[1,2]"},
        {"::kavri::null\n", "null"},
        {"::kavri::\"text\"\n", "\"text\""},
        {"::kavri::  {\"event\":\"x\"}\t \r\n", R"({"event":"x"})"},
        {"::kavri::{\"n\":18446744073709551615,\"m\":-9223372036854775808}",
         R"({"m":-9223372036854775808,"n":18446744073709551615})"},
        {"::kavri::{\"big\":18446744073709551616}", R"({"big":1.8446744073709552e+19})"},
        {"::kavri::{\"event\":\"x\"} trailing\n", log_of("::kavri::{\"event\":\"x\"} trailing")},
        {"::kavri::{not json}\n", log_of("::kavri::{not json}")},
        {"::kavri::\n", log_of("::kavri::")},
        {"::kavri::{} {}\n", log_of("::kavri::{} {}")},
        {"::KAVRI::{\"event\":\"x\"}\n", log_of("::KAVRI::{\"event\":\"x\"}")},
        {" ::kavri::{}\n", log_of(" ::kavri::{}")},
        {"::kavri:\n", log_of("::kavri:")},
        {"::kavri::\xEF\xBB\xBF{}\n", log_of("::kavri::\xEF\xBB\xBF{}")},
        {"::kavri::\"\\ud800\"\n", log_of("::kavri::\"\\ud800\"")},
        {"::kavri::1e400\n", log_of("::kavri::1e400")},
        {"hello world\n", log_of("hello world")},
        {"abc\r\r\n", log_of("abc")},
        {"abc\n\r\n\r", log_of("abc")},
        {"a\rb\n", log_of("a\rb")},
        {"\r\n", "skipped"},
        {"\n", "skipped"},
        {"", "skipped"},
        {"  \n", log_of("  ")},
        {"\tlead and trail \n", log_of("\tlead and trail ")},
        {"a\xFF"
         "b\n",
         log_of("a\xEF\xBF\xBD"
                "b")},
        {"::kavri::\"\xFF\"\n", "\"\xEF\xBF\xBD\""},
        {"gr\xC3\xBC"
         "sse\n",
         log_of("gr\xC3\xBC"
                "sse")},
    };
    for (const auto& [line, sent] : cases) EXPECT_EQ(sent_for(line), sent) << line;
}

// Depth counts every array and object, so 127 arrays pass. But 127 arrays around an empty object
// make 128 levels and fall back to a log line.
TEST(OutputLines, events_nest_at_most_127_levels) {
    EXPECT_EQ(sent_for("::kavri::" + nested(127)), nested(127));
    EXPECT_EQ(sent_for("::kavri::" + nested(128)), log_of("::kavri::" + nested(128)));
    const std::string deep_object = std::string(127, '[') + "{}" + std::string(127, ']');
    EXPECT_EQ(sent_for("::kavri::" + deep_object), log_of("::kavri::" + deep_object));
    // Brackets inside strings do not count.
    const std::string in_string = "[\"" + std::string(300, '[') + "\\\"\"]";
    EXPECT_EQ(sent_for("::kavri::" + in_string), json::parse(in_string).dump());
    // A very deep text is refused without being parsed.
    EXPECT_EQ(sent_for("::kavri::" + nested(100000)).substr(0, 20), log_of("").substr(0, 20));
}

// Each maximal part that cannot begin or continue a valid sequence becomes one U+FFFD. E2 82
// before 'x' is a valid start cut short, so it gives one replacement; C0 can never start a
// sequence, so C0 AF gives two.
TEST(OutputLines, invalid_utf8_becomes_one_replacement_per_maximal_bad_subpart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xFF", fffd},
        {"a\x80"
         "b",
         "a" + fffd + "b"},
        {"\xE2\x82", fffd},
        {"\xE2\x82x", fffd + "x"},
        {"\xF0\x9F\x98", fffd},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\xE0\x80\x80", fffd + fffd + fffd},
        {"\xC3", fffd},
        {"\xC3\xC3\xA4", fffd + "\xC3\xA4"},
    };
    for (const auto& [bytes, text] : cases) {
        std::string repaired = bytes;
        make_valid_utf8(repaired);
        EXPECT_EQ(repaired, text) << bytes;
        // is_valid_utf8 holds exactly when the repair changes nothing.
        EXPECT_EQ(is_valid_utf8(bytes), bytes == text) << bytes;
    }
}

// The line must carry the marker, and the top-level value must be an object. Its event member,
// after escapes are decoded, must be the string done in exactly that form. When the key is
// duplicated, the last occurrence decides.
TEST(DoneEvents, are_objects_whose_event_is_exactly_done) {
    const auto is_done = [](std::string line) {
        auto event = event_of_line(line);
        return event && event->is_done;
    };
    EXPECT_TRUE(is_done(R"(::kavri::{"event":"done","status":"success"})"));
    EXPECT_TRUE(is_done(R"(::kavri::{"status":"x","event":"done"})"));
    EXPECT_TRUE(is_done(R"(::kavri::{"event":"x","event":"done"})"));
    EXPECT_TRUE(is_done(R"(::kavri::{"event":"d\u006fne"})"));
    EXPECT_FALSE(is_done(R"(::kavri::{"event":"done","event":"x"})"));
    EXPECT_FALSE(is_done(R"(::kavri::{"event":"Done"})"));
    EXPECT_FALSE(is_done(R"(::kavri::{"event":"done "})"));
    EXPECT_FALSE(is_done(R"(::kavri::{"kind":"done"})"));
    EXPECT_FALSE(is_done(R"(::kavri::{"event":["done"]})"));
    EXPECT_FALSE(is_done(R"(::kavri::{"inner":{"event":"done"}})"));
    EXPECT_FALSE(is_done(R"(::kavri::"done")"));
    EXPECT_FALSE(is_done(R"(::kavri::["event","done"])"));
    EXPECT_FALSE(is_done(R"({"event":"done"})"));
}

// Only a string member of an object is returned; a member of another type, a missing key or a
// value that is not an object gives none.
TEST(DoneEvents, string_fields_are_read_only_from_string_members_of_objects) {
    EXPECT_EQ(json_str_field(json{{"message", "m"}}, "message"), "m");
    EXPECT_EQ(json_str_field(json{{"message", 5}}, "message"), std::nullopt);
    EXPECT_EQ(json_str_field(json{{"other", "m"}}, "message"), std::nullopt);
    EXPECT_EQ(json_str_field(json::array({"message"}), "message"), std::nullopt);
    EXPECT_EQ(json_str_field(json(nullptr), "message"), std::nullopt);
}

// Rows in order: cancellation wins over any done event. No done event gives Error with error_type
// NoResult. Status success gives Success and drops message and error_type. Status failed gives
// Failed, keeping the message only if it is a string. Any other status, whether a non-string,
// missing or in different case, gives Error keeping only error_type.
TEST(RunOutcomes, follow_the_first_row_that_applies) {
    struct Case {
        bool cancelled;
        std::optional<json> done;
        RunStatus status;
        std::optional<std::string> message;
        std::optional<std::string> error_type;
    };
    const auto done = [](const char* text) { return std::optional<json>(json::parse(text)); };
    const Case cases[] = {
        {true, std::nullopt, RunStatus::Cancelled, {}, {}},
        {true, done(R"({"event":"done","status":"success"})"), RunStatus::Cancelled, {}, {}},
        {false, std::nullopt, RunStatus::Error, {}, "NoResult"},
        {false,
         done(R"({"event":"done","status":"success","message":"m","error_type":"E"})"),
         RunStatus::Success,
         {},
         {}},
        {false,
         done(R"({"event":"done","status":"failed","message":"Datei fehlt","error_type":"E"})"),
         RunStatus::Failed,
         "Datei fehlt",
         {}},
        {false, done(R"({"event":"done","status":"failed"})"), RunStatus::Failed, {}, {}},
        {false, done(R"({"event":"done","status":"failed","message":3})"), RunStatus::Failed, {}, {}},
        {false,
         done(R"({"event":"done","status":"aborted","error_type":"Timeout","message":"m"})"),
         RunStatus::Error,
         {},
         "Timeout"},
        {false, done(R"({"event":"done","status":1,"error_type":"X"})"), RunStatus::Error, {}, "X"},
        {false, done(R"({"event":"done"})"), RunStatus::Error, {}, {}},
        {false, done(R"({"event":"done","status":"Success"})"), RunStatus::Error, {}, {}},
    };
    for (const auto& c : cases) {
        const RunOutcome outcome = decide_outcome(c.cancelled, c.done, 42, "/out");
        const std::string label = c.done ? c.done->dump() : "no done event";
        EXPECT_EQ(outcome.status, c.status) << label;
        EXPECT_EQ(outcome.message, c.message) << label;
        EXPECT_EQ(outcome.error_type, c.error_type) << label;
        EXPECT_EQ(outcome.duration_ms, 42U);
        EXPECT_EQ(outcome.output_dir, "/out");
    }
}

// Fields keep this fixed order rather than sorted order, and absent optionals are written as null.
// Non-ASCII text stays raw while quotes and backslashes are escaped, and the duration is written
// as a full unsigned 64-bit number.
TEST(RunOutcomes, are_written_compact_in_field_order) {
    RunOutcome failed{RunStatus::Failed, 1999, "Datei \"x\" fehlt – ä", std::nullopt, "/home/u/Documents/Larkspire/a"};
    EXPECT_EQ(outcome_json(failed),
              R"({"status":"failed","duration_ms":1999,"message":"Datei \"x\" fehlt – ä","error_type":null,)"
              R"("output_dir":"/home/u/Documents/Larkspire/a"})");
    RunOutcome error{RunStatus::Error, 0, std::nullopt, "NoResult", "C:\\Users\\u"};
    EXPECT_EQ(
        outcome_json(error),
        R"({"status":"error","duration_ms":0,"message":null,"error_type":"NoResult","output_dir":"C:\\Users\\u"})");
    RunOutcome big{RunStatus::Success, 18446744073709551615ULL, std::nullopt, std::nullopt, ""};
    EXPECT_EQ(
        outcome_json(big),
        R"({"status":"success","duration_ms":18446744073709551615,"message":null,"error_type":null,"output_dir":""})");
    EXPECT_EQ(run_status_text(RunStatus::Cancelled), "cancelled");
}

// Truncation, not rounding: 1,999,600 microseconds give 1999. An end before the start gives 0
// rather than a wrapped value.
TEST(RunOutcomes, durations_are_truncated_to_whole_milliseconds) {
    using namespace std::chrono;
    const steady_clock::time_point start{seconds(100)};
    EXPECT_EQ(duration_ms_between(start, start + microseconds(1999600)), 1999U);
    EXPECT_EQ(duration_ms_between(start, start + microseconds(999)), 0U);
    EXPECT_EQ(duration_ms_between(start, start + seconds(3)), 3000U);
    EXPECT_EQ(duration_ms_between(start, start), 0U);
    EXPECT_EQ(duration_ms_between(start, start - seconds(1)), 0U);
}

}  // namespace
}  // namespace larkspire::runner
