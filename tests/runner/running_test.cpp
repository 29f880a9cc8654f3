/*
 * Checks the cancel signal pair and the Running map that holds one cancel sender per run id.
 * CancelSignal::create makes a sender and a receiver together. The receiver reports firing both
 * through has_fired and through its wake event, and the tests show it fires on an explicit send,
 * when the sender is destroyed unsent, and from another thread. In Running, take hands a sender
 * out and forgets it without firing it, and cancel fires it and drops it. Replacing, removing or
 * destroying the map destroys the held sender, which fires it.
 */
#include "runner/running.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/bounded_wait.h"

namespace larkspire::runner {
namespace {

// create's result can be empty, so a failure throws here and ends the test before anything
// dereferences a missing signal.
CancelSignal make_signal() {
    auto signal = CancelSignal::create();
    if (!signal) throw std::runtime_error("no event");
    return std::move(*signal);
}

TEST(CancelSignal, fires_on_a_send) {
    CancelSignal signal = make_signal();
    EXPECT_FALSE(signal.receiver.has_fired());
    EXPECT_FALSE(signal.receiver.wake_event().is_signalled());
    signal.sender.send();
    EXPECT_TRUE(signal.receiver.has_fired());
    EXPECT_TRUE(signal.receiver.wake_event().is_signalled());
}

TEST(CancelSignal, fires_when_the_sender_is_dropped_unsent) {
    CancelSignal signal = make_signal();
    { CancelSender dropped = std::move(signal.sender); }
    // The sender was destroyed in the inner scope without any send, and that destruction alone
    // fires the receiver.
    EXPECT_TRUE(signal.receiver.has_fired());
    EXPECT_TRUE(signal.receiver.wake_event().is_signalled());
}

TEST(CancelSignal, a_moved_sender_fires_only_through_its_new_owner) {
    CancelSignal signal = make_signal();
    CancelSender moved = std::move(signal.sender);
    // Moving the sender does not fire it; the later send through the new owner is what fires the
    // receiver.
    EXPECT_FALSE(signal.receiver.has_fired());
    moved.send();
    EXPECT_TRUE(signal.receiver.has_fired());
}

TEST(CancelSignal, a_send_after_the_receiver_is_gone_is_harmless) {
    std::optional<CancelSignal> signal = make_signal();
    CancelSender sender = std::move(signal->sender);
    // Resetting the optional destroys the receiver while the sender lives on; the two sends below
    // must then neither crash nor throw, so a repeated send is also allowed.
    signal.reset();
    sender.send();
    sender.send();
}

TEST(CancelSignal, wakes_a_waiter_on_another_thread) {
    CancelSignal signal = make_signal();
    std::thread sender([&] { signal.sender.send(); });
    // Polls has_fired for up to 30 seconds rather than assuming the other thread has already run;
    // join comes before the assert so the thread is never left joinable when a failed ASSERT
    // returns.
    const bool fired =
        larkspire::testing::wait_until(std::chrono::seconds(30), [&] { return signal.receiver.has_fired(); });
    sender.join();
    ASSERT_TRUE(fired) << "the signal had not fired 30 s after its send";
    EXPECT_TRUE(signal.receiver.wake_event().is_signalled());
}

TEST(Running, takes_out_the_entry_to_send_on_and_forgets_it) {
    Running running;
    CancelSignal signal = make_signal();
    running.insert("run-1", std::move(signal.sender));
    EXPECT_TRUE(running.contains("run-1"));
    auto taken = running.take("run-1");
    ASSERT_TRUE(taken);
    EXPECT_FALSE(running.contains("run-1"));
    // Taking the entry does not fire it; the caller decides when to send.
    EXPECT_FALSE(signal.receiver.has_fired());
    taken->send();
    EXPECT_TRUE(signal.receiver.has_fired());
    // A second take of the same id finds nothing, so take removed the entry rather than copying
    // it.
    EXPECT_FALSE(running.take("run-1"));
}

TEST(Running, cancelling_an_unknown_run_does_nothing) {
    Running running;
    CancelSignal signal = make_signal();
    running.insert("run-1", std::move(signal.sender));
    // Cancel and remove for an id that is not in the map leave the existing entry unfired and the
    // size unchanged.
    running.cancel("run-2");
    running.remove("run-2");
    EXPECT_FALSE(signal.receiver.has_fired());
    EXPECT_EQ(running.size(), 1U);
    running.cancel("run-1");
    EXPECT_TRUE(signal.receiver.has_fired());
    EXPECT_EQ(running.size(), 0U);
}

TEST(Running, a_second_entry_under_the_same_id_replaces_and_fires_the_first) {
    Running running;
    CancelSignal first = make_signal();
    CancelSignal second = make_signal();
    running.insert("same", std::move(first.sender));
    running.insert("same", std::move(second.sender));
    // Inserting under an id already present fires the sender it displaces, and the map still holds
    // one entry.
    EXPECT_TRUE(first.receiver.has_fired());
    EXPECT_FALSE(second.receiver.has_fired());
    EXPECT_EQ(running.size(), 1U);
    running.remove("same");
    EXPECT_TRUE(second.receiver.has_fired());
    EXPECT_EQ(running.size(), 0U);
}

TEST(Running, dropping_the_map_fires_every_entry) {
    CancelSignal signal = make_signal();
    {
        Running running;
        running.insert("run-1", std::move(signal.sender));
    }
    EXPECT_TRUE(signal.receiver.has_fired());
}

}  // namespace
}  // namespace larkspire::runner
