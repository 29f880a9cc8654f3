// The extension's checks of the program's messages, run on real sealed memory without a web process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "shell/webkitgtk/channel_feed_messages.h"

namespace larkspire::shell::channel_feed {
namespace {

using platform::SealedMemory;
using platform::UniqueFd;

// Creates sealed memory of `size` bytes, 4096 by default, and copies `text` to its start. It
// throws instead of returning nothing, so a test fails loudly rather than reading an empty buffer.
SealedMemory memory_holding(std::string_view text, std::size_t size = 4096) {
    auto memory = SealedMemory::create(size, "feed-messages-test");
    if (!memory) throw std::runtime_error("no sealed memory");
    std::memcpy(memory->data(), text.data(), text.size());
    return std::move(*memory);
}

// A message's parts as the page gets them; the variant and the list are dropped with it.
struct Message {
    std::string name;
    GVariant* parameters = nullptr;
    GUnixFDList* descriptors = nullptr;

    // Sinks the variant's floating reference so the Message owns one reference, which the
    // destructor releases. A null variant stays null, which the "no parameters" case needs. An
    // empty fd list leaves `descriptors` null, as a message without descriptors arrives.
    Message(std::string message_name, GVariant* message_parameters, std::initializer_list<int> fds = {})
        : name(std::move(message_name)),
          parameters(message_parameters ? g_variant_ref_sink(message_parameters) : nullptr) {
        if (fds.size() == 0) return;
        descriptors = g_unix_fd_list_new();
        // g_unix_fd_list_append duplicates each descriptor, so the test's own descriptors stay
        // owned by their SealedMemory or UniqueFd.
        for (int fd : fds) g_unix_fd_list_append(descriptors, fd, nullptr);
    }
    // A copy would unref the variant and the list a second time, so copying is deleted.
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() {
        if (parameters) g_variant_unref(parameters);
        if (descriptors) g_object_unref(descriptors);
    }
};

using MessagePtr = std::unique_ptr<Message>;

MessagePtr message(std::string name, GVariant* parameters, std::initializer_list<int> fds = {}) {
    return std::make_unique<Message>(std::move(name), parameters, fds);
}

// With a descriptor, the batch brings or replaces the buffer for `id`; without one, it refers to a
// buffer already received under that id.
MessagePtr batch(std::uint64_t id, std::uint64_t length, std::initializer_list<int> fds = {}) {
    return message(batch_message,
                   g_variant_new(batch_parameters, static_cast<guint64>(id), static_cast<guint64>(length)), fds);
}

MessagePtr released(std::uint64_t id) {
    return message(released_message, g_variant_new(released_parameters, static_cast<guint64>(id)));
}

// Hands the message's parts to receive as the web process would get them. A refusal is false, with
// its text in error(). Otherwise the value holds the batch text, or nothing for a release.
auto receive(PageBuffers& buffers, const MessagePtr& sent) {
    return buffers.receive(sent->name, sent->parameters, sent->descriptors);
}

TEST(PageBuffers, reads_a_batch_from_its_buffer_with_the_descriptor_and_by_id_alone_afterwards) {
    PageBuffers buffers;
    constexpr std::string_view first_text = R"([[1,0,["a"]]])";
    constexpr std::string_view second_text = R"([[1,1,["b"]],[1,"end",2]])";
    SealedMemory memory = memory_holding(first_text);
    // The first batch of id 7 brings the descriptor; first_text.size() is 13, so only those 13 of
    // the 4096 bytes are read.
    auto first = receive(buffers, batch(7, first_text.size(), {memory.descriptor()}));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->value(), first_text);
    // The writer uses the buffer again for the next batch; only its id and length travel.
    std::memcpy(memory.data(), second_text.data(), second_text.size());
    // No descriptor this time: id 7 alone finds the mapping made for the first batch, and the
    // rewritten bytes show through it.
    auto second = receive(buffers, batch(7, second_text.size()));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->value(), second_text);
    // Two batches on one id still make a single mapping.
    EXPECT_EQ(buffers.mapped(), 1u);
    // A batch may fill its buffer to the last byte.
    EXPECT_TRUE(receive(buffers, batch(7, memory.size())));
}

TEST(PageBuffers, takes_a_descriptor_again_for_a_known_id_and_reads_the_new_buffer) {
    // After a navigation the program cannot know whether the page kept its buffers; it sends them again.
    PageBuffers buffers;
    SealedMemory old_memory = memory_holding("old");
    SealedMemory new_memory = memory_holding("new");
    ASSERT_TRUE(receive(buffers, batch(3, 3, {old_memory.descriptor()})));
    // A second descriptor for id 3 replaces the old mapping. The read gives "new", and mapped()
    // stays 1, so the old mapping was dropped rather than kept beside it.
    auto again = receive(buffers, batch(3, 3, {new_memory.descriptor()}));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->value(), "new");
    EXPECT_EQ(buffers.mapped(), 1u);
}

TEST(PageBuffers, unmaps_a_released_buffer_and_refuses_it_afterwards) {
    PageBuffers buffers;
    SealedMemory memory = memory_holding("x");
    ASSERT_TRUE(receive(buffers, batch(1, 1, {memory.descriptor()})));
    // A release names only the id; it succeeds with an empty value and unmaps the buffer.
    auto outcome = receive(buffers, released(1));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->has_value()) << "a release carries no batch";
    EXPECT_EQ(buffers.mapped(), 0u);
    // After the release, id 1 is unknown again, so a batch that names it without a descriptor is
    // refused.
    EXPECT_EQ(receive(buffers, batch(1, 1)).error(), "unknown buffer");
}

TEST(PageBuffers, refuses_malformed_messages_and_keeps_what_it_had) {
    // Both are 4096 bytes, so a length of 4097 is beyond whichever of them a case uses.
    SealedMemory known = memory_holding("known", 4096);
    SealedMemory other = memory_holding("other", 4096);
    // Sealing is allowed on this memfd but no seal is added; receive refuses it as lacking a seal.
    const UniqueFd unsealed(::memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::ftruncate(unsealed.get(), 4096), 0);
    const UniqueFd half_sealed(::memfd_create("half-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::ftruncate(half_sealed.get(), 4096), 0);
    // Shrink, grow and seal seals without one against writing are still refused, so these three
    // alone do not satisfy receive.
    ASSERT_EQ(::fcntl(half_sealed.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
    char path[] = "/tmp/feed-messages-test-XXXXXX";
    const UniqueFd regular_file(::mkstemp(path));
    ::unlink(path);
    // The same 4096 bytes as the memfds, so this refusal comes from the descriptor's kind, not its
    // size.
    ASSERT_EQ(::ftruncate(regular_file.get(), 4096), 0);

    struct Case {
        const char* what;
        MessagePtr sent;
        std::string_view refusal;
    };
    // Each case pairs a message with the exact refusal text. All cases run against one PageBuffers
    // that already maps id 1 ("known" in 4096 bytes), so id 2 is always new to it.
    Case cases[] = {
        {"another name", message("channel-batches", g_variant_new("(tt)", guint64{1}, guint64{1})), "unknown message"},
        {"no name", message("", g_variant_new("(tt)", guint64{1}, guint64{1})), "unknown message"},
        {"no parameters", message(batch_message, nullptr), "malformed parameters"},
        {"parameters of another type", message(batch_message, g_variant_new("(ti)", guint64{1}, 1)),
         "malformed parameters"},
        {"parameters not in a tuple", message(batch_message, g_variant_new_uint64(1)), "malformed parameters"},
        {"an id never given", (batch(2, 1)), "unknown buffer"},
        {"a length beyond the known buffer", (batch(1, 4097)), "length beyond the buffer"},
        {"a huge length", (batch(1, ~std::uint64_t{0})), "length beyond the buffer"},
        {"a length beyond a new buffer", (batch(2, 4097, {other.descriptor()})), "length beyond the buffer"},
        {"two descriptors", (batch(2, 1, {other.descriptor(), other.descriptor()})), "more than one descriptor"},
        {"an unsealed memfd", (batch(2, 1, {unsealed.get()})), "the memory lacks a seal"},
        {"a memfd open to new writers", (batch(2, 1, {half_sealed.get()})), "the memory lacks a seal"},
        {"a regular file", (batch(2, 1, {regular_file.get()})), "the descriptor is not sealed memory"},
        {"an unsealed memfd for the known id", (batch(1, 1, {unsealed.get()})), "the memory lacks a seal"},
        {"a release of an id never given", (released(2)), "unknown buffer"},
        {"a release with a descriptor",
         message(released_message, g_variant_new(released_parameters, guint64{1}), {other.descriptor()}),
         "unexpected descriptors"},
        {"a release with a batch's parameters",
         message(released_message, g_variant_new("(tt)", guint64{1}, guint64{1})), "malformed parameters"},
    };
    PageBuffers buffers;
    // Mapping id 1 first gives the cases that name id 1 a known buffer, while those that name id 2
    // meet an unknown one.
    ASSERT_TRUE(receive(buffers, batch(1, 5, {known.descriptor()})));
    for (const Case& test : cases) {
        auto outcome = receive(buffers, test.sent);
        ASSERT_FALSE(outcome) << test.what;
        EXPECT_EQ(outcome.error(), test.refusal) << test.what;
    }
    // None of them took a buffer away or added one: the known buffer still reads as before.
    EXPECT_EQ(buffers.mapped(), 1u);
    // Even after a refused new descriptor for id 1 itself, reading id 1 still gives "known": a
    // refusal leaves the old mapping in place.
    auto still = receive(buffers, batch(1, 5));
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(still->value(), "known");
}

}  // namespace
}  // namespace larkspire::shell::channel_feed
