/*
 * Drives ChannelHub with a recording page in place of a web view and checks the text that reaches
 * it. Sinks opened on the hub queue messages from any thread. The hub hands queued messages to the
 * Deliver callback as one JSON batch text only when the main loop runs, so each test calls
 * run_pending_main_loop_work before it looks. Deliver also gets a BatchDone, which the page calls
 * once it has taken the batch; until then the hub gathers later messages, and past its byte limit
 * it makes senders wait. A batch is a list of [id, first index, messages] entries, plus [id,
 * "end", count] once a sink is dropped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "shell/channels.h"
#include "shell/support/main_loop_work.h"
#include "testing/bounded_wait.h"

namespace larkspire::shell {
namespace {

using larkspire::testing::run_pending_main_loop_work;
using nlohmann::json;

// Every message of decoded batches, one [id, index, message] or [id, "end", next] each.
std::vector<json> flatten(const std::vector<json>& batches) {
    std::vector<json> all;
    for (const auto& batch : batches) {
        for (const auto& entry : batch) {
            // An end entry is kept whole. A message entry is split one message at a time with
            // running indices: [7, 0, ["a", "b"]] gives [7, 0, "a"] and [7, 1, "b"].
            if (entry[1] == "end") {
                all.push_back(entry);
                continue;
            }
            const auto first = entry[1].get<std::uint64_t>();
            for (std::size_t i = 0; i < entry[2].size(); ++i) all.push_back({entry[0], first + i, entry[2][i]});
        }
    }
    return all;
}

// What the hub would hand to the page, and decoded. Takes each batch at once unless told to hold
// them, as a busy page does; then `finish_held` plays the page catching up.
struct RecordingPage {
    std::vector<std::string> texts;
    std::vector<json> batches;
    bool hold = false;
    // BatchDone callbacks not yet called while hold is set; the batches they belong to still count
    // as being with the page.
    std::vector<ChannelHub::BatchDone> held;

    ChannelHub::Deliver deliver() {
        // The lambda captures this, so the page must outlive the hub's use of it; each test
        // declares the page before the hub.
        return [this](const std::string& text, ChannelHub::BatchDone done) {
            texts.push_back(text);
            batches.push_back(json::parse(text));
            if (hold) {
                held.push_back(std::move(done));
            } else {
                done();
            }
        };
    }
    void finish_held() {
        // Moves the callbacks out before calling them. Any callback pushed during the calls waits
        // for the next finish_held instead of changing the vector being walked.
        auto finishing = std::move(held);
        held.clear();
        for (auto& done : finishing) done();
    }
    std::vector<json> entries() const { return flatten(batches); }
};

TEST(ChannelHub, delivers_messages_in_order_with_running_indices_and_an_end_marker) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.deliver());
    {
        // The sink's scope ends before the loop runs, so its end marker, with count 2, lands in
        // the same batch as the two messages.
        auto sink = hub->open(7);
        EXPECT_TRUE(sink->send("downloading"));
        EXPECT_TRUE(sink->send({{"event", "log"}}));
    }
    run_pending_main_loop_work();
    ASSERT_EQ(page.batches.size(), 1u) << "queued messages go in one batch";
    EXPECT_EQ(page.entries(), (std::vector<json>{{7, 0, "downloading"}, {7, 1, {{"event", "log"}}}, {7, "end", 2}}));
}

TEST(ChannelHub, passes_compact_json_text_through_as_it_is) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.deliver());
    {
        auto sink = hub->open(3);
        // Member order as the sender wrote it: a parse on the way would sort it.
        EXPECT_TRUE(sink->send_text(R"({"z":1,"a":[true,null]})"));
        EXPECT_TRUE(sink->send_text(R"(["it's","back\\slash","\u2028"])"));
    }
    run_pending_main_loop_work();
    ASSERT_EQ(page.texts.size(), 1u);
    // The raw text is compared, not its parse. Each send_text string appears byte for byte, with
    // member order kept.
    EXPECT_EQ(page.texts[0],
              R"([[3,0,[{"z":1,"a":[true,null]}]],[3,1,[["it's","back\\slash","\u2028"]]],[3,"end",2]])");
}

TEST(ChannelHub, sends_a_batch_of_messages_as_one_entry) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.deliver());
    auto sink = hub->open(5);
    EXPECT_TRUE(sink->send("first"));
    // Each end_message closes one message of the batch's text. The "not ended" text after the last
    // end_message is left out, as the expected entry with three messages shows.
    MessageBatch batch;
    for (const char* text : {"1", "\"two\"", "{\"three\":3}"}) {
        batch.text() += text;
        batch.end_message();
    }
    batch.text() += "\"not ended\"";
    EXPECT_TRUE(sink->send_batch(batch));
    run_pending_main_loop_work();
    ASSERT_EQ(page.batches.size(), 1u);
    // The batch becomes one entry at index 1, after "first". No end marker appears, because the
    // sink is still open.
    EXPECT_EQ(page.batches[0], json::parse(R"([[5,0,["first"]],[5,1,[1,"two",{"three":3}]]])"));
}

TEST(ChannelHub, keeps_each_channel_in_order_when_many_threads_send_at_once) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.deliver());
    constexpr int threads = 4;
    constexpr int per_thread = 5000;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            // Each thread opens its own channel, ids 0 to 3, and sends 0 through 4999 on it.
            auto sink = hub->open(static_cast<std::uint64_t>(t));
            for (int i = 0; i < per_thread; ++i) ASSERT_TRUE(sink->send(i));
        });
    for (auto& sender : senders) sender.join();
    run_pending_main_loop_work();

    // next[id] is the index expected next on a channel, and ended[id] records whether its end
    // marker came. Anything after an end, or an index or value out of step, fails.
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
    // 20000 messages must arrive in fewer than 2000 batches, so the hub has to gather many
    // messages into each batch.
    EXPECT_LT(page.batches.size(), static_cast<std::size_t>(threads * per_thread / 10));
}

TEST(ChannelHub, gathers_messages_while_the_page_is_busy_and_sends_them_when_it_is_done) {
    RecordingPage page;
    // With hold set, the page keeps each BatchDone, so the first batch stays in progress until
    // finish_held.
    page.hold = true;
    auto hub = std::make_shared<ChannelHub>(page.deliver());
    auto sink = hub->open(1);
    EXPECT_TRUE(sink->send(0));
    run_pending_main_loop_work();
    ASSERT_EQ(page.texts.size(), 1u) << "an idle page gets a message at once";
    for (int i = 1; i <= 100; ++i) EXPECT_TRUE(sink->send(i));
    run_pending_main_loop_work();
    EXPECT_EQ(page.texts.size(), 1u) << "nothing more while the page runs the first script";
    page.finish_held();
    run_pending_main_loop_work();
    ASSERT_EQ(page.texts.size(), 2u);
    // Each send is its own entry, so the 100 sends gathered meanwhile make a second batch of 100
    // entries; the last entry carries index 100 and value 100.
    EXPECT_EQ(page.batches[1].size(), 100u);
    EXPECT_EQ(page.entries().back(), (json{1, 100, 100}));
}

TEST(ChannelHub, holds_a_sender_that_outruns_the_page_and_loses_nothing) {
    RecordingPage page;
    page.hold = true;
    constexpr std::size_t limit = 4096;
    // The hub may hold 4096 bytes for the page. Each message carries 100 bytes of padding plus its
    // JSON, so about 40 fit.
    auto hub = std::make_shared<ChannelHub>(page.deliver(), limit);
    constexpr int total = 2000;
    const std::string padding(100, 'x');
    std::atomic<int> sent = 0;
    std::atomic<bool> sender_done = false;
    std::thread sender([&] {
        {
            auto sink = hub->open(1);
            for (int i = 0; i < total; ++i) {
                ASSERT_TRUE(sink->send(json{{"i", i}, {"padding", padding}}));
                ++sent;
            }
        }
        // The sink's end marker may itself wait for room: only now has the sender nothing left.
        sender_done = true;
    });
    // The page takes nothing for a while: the sender must stop near the limit.
    for (int round = 0; round < 20; ++round) {
        run_pending_main_loop_work();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // 4096 / 100 is 40, so fewer than 80 sends may complete while the page takes nothing; a sender
    // that never waited would get through all 2000.
    EXPECT_LT(sent.load(), 2 * static_cast<int>(limit / padding.size()));
    EXPECT_LE(hub->peak_held_bytes(), limit + 200) << "the queue plus one message";
    // Then it catches up, one script at a time.
    const bool caught_up = larkspire::testing::wait_until(
        std::chrono::seconds(60),
        [&] {
            // Done only when the sender has sent its end marker and no batch is held. Until then
            // each poll finishes the held batches and runs the loop, which makes room for the
            // waiting sender.
            if (sender_done.load() && page.held.empty()) return true;
            page.finish_held();
            run_pending_main_loop_work();
            return false;
        },
        std::chrono::microseconds(200));
    if (!caught_up) hub->close();  // lets a waiting sender go, so the test ends
    sender.join();
    ASSERT_TRUE(caught_up) << "the page had not taken every message after 60 s: " << sent.load() << " of " << total
                           << " sent, the end marker " << (sender_done.load() ? "sent" : "not sent");
    run_pending_main_loop_work();
    page.finish_held();
    run_pending_main_loop_work();
    const auto entries = page.entries();
    // 2000 messages plus the end marker, each in send order, show that waiting lost and reordered
    // nothing.
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(total + 1));
    for (int i = 0; i < total; ++i) ASSERT_EQ(entries[static_cast<std::size_t>(i)][2]["i"], i);
    EXPECT_EQ(entries.back(), (json{1, "end", total}));
    EXPECT_LE(hub->peak_held_bytes(), limit + 200);
}

TEST(ChannelHub, lets_a_waiting_sender_go_when_the_view_is_gone) {
    RecordingPage page;
    page.hold = true;
    // 1024 bytes hold about five 200-byte messages, so this endless sender soon has to wait.
    auto hub = std::make_shared<ChannelHub>(page.deliver(), 1024);
    std::atomic<bool> refused = false;
    std::thread sender([&] {
        auto sink = hub->open(1);
        const std::string padding(200, 'x');
        // The page never finishes a batch, so only close can make send return false and end this
        // loop.
        while (sink->send(padding)) {
        }
        refused = true;
    });
    const bool delivered = larkspire::testing::wait_until(std::chrono::seconds(30), [&] {
        run_pending_main_loop_work();
        return !page.texts.empty();
    });
    if (!delivered) {
        hub->close();
        sender.join();
        FAIL() << "nothing reached the page within 30 s";
    }
    // Gives a wrongly released sender time to show it; the sender must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(refused.load()) << "the sender waits for the page";
    hub->close();
    sender.join();
    EXPECT_TRUE(refused.load());
}

TEST(ChannelHub, drops_messages_once_the_page_changed_or_the_view_is_gone) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.deliver());
    auto old_page_sink = hub->open(1);
    // page_changed makes sinks opened before it refuse to send; a sink opened afterwards works
    // until close.
    hub->page_changed();
    EXPECT_FALSE(old_page_sink->send("late"));
    auto sink = hub->open(2);
    EXPECT_TRUE(sink->send("fresh"));
    hub->close();
    EXPECT_FALSE(sink->send("after close"));
    auto orphan = hub->open(3);
    hub.reset();
    // This sink outlives its hub, and its send returns false.
    EXPECT_FALSE(orphan->send("no hub"));
    run_pending_main_loop_work();
    // Even "fresh", sent before close, never reaches the page, because close came before the loop
    // ran.
    EXPECT_TRUE(page.entries().empty());
}

TEST(ChannelHub, replaces_invalid_text_instead_of_failing) {
    RecordingPage page;
    auto hub = std::make_shared<ChannelHub>(page.deliver());
    auto sink = hub->open(1);
    EXPECT_TRUE(sink->send(std::string("bad \xff byte")));
    run_pending_main_loop_work();
    ASSERT_EQ(page.entries().size(), 1u);
    // 0xFF is not valid UTF-8; the hub puts U+FFFD (bytes EF BF BD) in its place and still
    // delivers the message.
    EXPECT_EQ(page.entries()[0][2], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace larkspire::shell
