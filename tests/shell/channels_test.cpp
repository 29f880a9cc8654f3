#include <gtest/gtest.h>

#include <glib.h>

#include <map>
#include <thread>

#include "shell/channels.h"

namespace larkspire::shell {
namespace {

// Collects what the hub would evaluate in the page, decoded back into batches.
struct RecordingPage {
    std::vector<nlohmann::json> batches;
    ChannelHub::Evaluate evaluate() {
        return [this](const std::string& script) {
            auto open = script.find('(', script.find("__shellChannels("));
            auto close = script.rfind(')');
            batches.push_back(nlohmann::json::parse(script.substr(open + 1, close - open - 1)));
        };
    }
    std::vector<nlohmann::json> entries() const {
        std::vector<nlohmann::json> all;
        for (const auto& batch : batches)
            for (const auto& entry : batch) all.push_back(entry);
        return all;
    }
};

void run_pending_main_loop_work() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(ChannelHub, delivers_messages_in_order_with_running_indices_and_an_end_marker) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.evaluate());
    {
        auto sink = hub->open(7);
        EXPECT_TRUE(sink->send("downloading"));
        EXPECT_TRUE(sink->send({{"event", "log"}}));
    }
    run_pending_main_loop_work();
    ASSERT_EQ(page.batches.size(), 1u) << "queued messages go in one batch";
    EXPECT_EQ(page.entries(),
              (std::vector<nlohmann::json>{{7, 0, "downloading"}, {7, 1, {{"event", "log"}}}, {7, "end", 2}}));
}

TEST(ChannelHub, passes_compact_json_text_through_as_it_is) {
    std::vector<std::string> scripts;
    auto hub = std::make_shared<ChannelHub>([&](const std::string& script) { scripts.push_back(script); });
    {
        auto sink = hub->open(3);
        // Member order as the sender wrote it: a parse on the way would sort it.
        EXPECT_TRUE(sink->send_text(R"({"z":1,"a":[true,null]})"));
    }
    run_pending_main_loop_work();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0],
              R"(window.__shellChannels && window.__shellChannels([[3,0,{"z":1,"a":[true,null]}],[3,"end",1]]);)");
}

TEST(ChannelHub, keeps_each_channel_in_order_when_many_threads_send_at_once) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.evaluate());
    constexpr int threads = 4;
    constexpr int per_thread = 5000;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            auto sink = hub->open(static_cast<std::uint64_t>(t));
            for (int i = 0; i < per_thread; ++i) ASSERT_TRUE(sink->send(i));
        });
    for (auto& sender : senders) sender.join();
    run_pending_main_loop_work();

    std::map<int, int> next;
    std::map<int, bool> ended;
    for (const auto& entry : page.entries()) {
        int id = entry[0].get<int>();
        ASSERT_FALSE(ended[id]);
        if (entry[1] == "end") {
            EXPECT_EQ(entry[2].get<int>(), per_thread);
            ended[id] = true;
            continue;
        }
        EXPECT_EQ(entry[1].get<int>(), next[id]);
        EXPECT_EQ(entry[2].get<int>(), next[id]);
        ++next[id];
    }
    for (int t = 0; t < threads; ++t) EXPECT_TRUE(ended[t]);
    EXPECT_LT(page.batches.size(), static_cast<std::size_t>(threads * per_thread / 10));
}

TEST(ChannelHub, drops_messages_once_the_page_changed_or_the_view_is_gone) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.evaluate());
    auto old_page_sink = hub->open(1);
    hub->page_changed();
    EXPECT_FALSE(old_page_sink->send("late"));
    auto sink = hub->open(2);
    EXPECT_TRUE(sink->send("fresh"));
    hub->close();
    EXPECT_FALSE(sink->send("after close"));
    auto orphan = hub->open(3);
    hub.reset();
    EXPECT_FALSE(orphan->send("no hub"));
    run_pending_main_loop_work();
    EXPECT_TRUE(page.entries().empty());
}

TEST(ChannelHub, replaces_invalid_text_instead_of_failing) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.evaluate());
    auto sink = hub->open(1);
    EXPECT_TRUE(sink->send(std::string("bad \xff byte")));
    run_pending_main_loop_work();
    ASSERT_EQ(page.entries().size(), 1u);
    EXPECT_EQ(page.entries()[0][2], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace larkspire::shell
