/*
 * Checks ReloadPolicy, which answers Reload or GiveUp at each page end. By default it gives up
 * when an end is the third to fall within a minute, counting only ends less than the window before
 * the latest. Each case replays its end times against a fresh policy and compares every decision.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/reload_policy.h"

namespace larkspire::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Decision = ReloadPolicy::Decision;

struct Case {
    std::string name;
    std::vector<milliseconds> ends;  // after the start, in order
    std::vector<Decision> decisions;
};

TEST(ReloadPolicy, reloads_until_the_third_end_within_a_minute) {
    // The "old ends" case, traced: at 100 s the window holds only the ends at 50 and 100 s, so it
    // reloads; at 105 s it holds 50, 100 and 105 s, three ends, so it gives up.
    const Case cases[] = {
        {"the first two ends reload, the third within the minute does not",
         {seconds(0), seconds(1), seconds(2)},
         {Decision::Reload, Decision::Reload, Decision::GiveUp}},
        {"three ends just inside the minute give up",
         {seconds(0), seconds(30), milliseconds(59'999)},
         {Decision::Reload, Decision::Reload, Decision::GiveUp}},
        {"an end a full minute after the earliest no longer counts it",
         {seconds(0), seconds(30), seconds(60)},
         {Decision::Reload, Decision::Reload, Decision::Reload}},
        {"ends spread out reload for ever",
         {seconds(0), seconds(40), seconds(80), seconds(120), seconds(160)},
         {Decision::Reload, Decision::Reload, Decision::Reload, Decision::Reload, Decision::Reload}},
        {"old ends leave the window one by one",
         {seconds(0), seconds(50), seconds(100), seconds(105)},
         {Decision::Reload, Decision::Reload, Decision::Reload, Decision::GiveUp}},
        {"a quiet spell after two ends starts the count again",
         {seconds(0), seconds(1), seconds(200), seconds(201), seconds(202)},
         {Decision::Reload, Decision::Reload, Decision::Reload, Decision::Reload, Decision::GiveUp}},
    };
    const auto start = ReloadPolicy::Clock::time_point{} + std::chrono::hours(1);
    for (const Case& c : cases) {
        ReloadPolicy policy;
        std::vector<Decision> decisions;
        for (auto end : c.ends) decisions.push_back(policy.page_ended(start + end));
        EXPECT_EQ(decisions, c.decisions) << c.name;
    }
}

TEST(ReloadPolicy, takes_its_window_and_count) {
    // With a count of 1, the very first end gives up.
    ReloadPolicy once(seconds(5), 1);
    EXPECT_EQ(once.page_ended(ReloadPolicy::Clock::time_point{}), Decision::GiveUp);

    ReloadPolicy five(seconds(5), 5);
    const auto start = ReloadPolicy::Clock::time_point{};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(five.page_ended(start + seconds(i)), Decision::Reload) << i;
    // Ends at 0, 1, 2, 3 and 4.999 s are five within 5 s, so the fifth gives up.
    EXPECT_EQ(five.page_ended(start + milliseconds(4'999)), Decision::GiveUp);
}

}  // namespace
}  // namespace larkspire::shell
