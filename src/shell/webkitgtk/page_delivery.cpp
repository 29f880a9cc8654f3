#include "shell/webkitgtk/page_delivery.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/app_folders.h"
#include "platform/linux/sealed_memory/sealed_memory.h"
#include "shell/webkitgtk/channel_feed_messages.h"

namespace larkspire::shell {

namespace {

namespace feed = channel_feed;

// A sealed batch is the hub's batch size and the last entry added to it, and a run's entry holds
// the events of one read (up to 256 KiB of output); larger ones get a buffer of their own.
constexpr std::size_t buffer_size = 4 * ChannelHub::batch_size;
// Idle buffers kept for the next batches: their pages stay warm. More come and go with a flush.
constexpr std::size_t kept_buffers = 4;

// Ids are unique in the program, so that pages sharing a web process never confuse buffers.
std::uint64_t next_buffer_id() {
    static std::uint64_t last = 0;  // main thread only
    return ++last;
}

struct FeedBuffer {
    FeedBuffer(std::uint64_t buffer_id, platform::SealedMemory sealed) : id(buffer_id), memory(std::move(sealed)) {}
    std::uint64_t id;
    platform::SealedMemory memory;
    bool in_page = false;      // the page has not answered for its batch yet
    bool page_has_it = false;  // the current page has been sent its descriptor
    bool ever_given = false;   // some page of the view was: it is told when the buffer goes
};

class PageFeed : public std::enable_shared_from_this<PageFeed> {
public:
    explicit PageFeed(WebKitWebView* view) : view_(view) {}

    void deliver(const std::string& batch, ChannelHub::BatchDone done);
    void answered(FeedBuffer& buffer, WebKitUserMessage* reply, const GError* error);
    // A new page (after a navigation or a new web process) may not have the buffers mapped.
    void page_may_be_new() {
        for (auto& buffer : buffers_) buffer->page_has_it = false;
    }
    void view_gone() { view_ = nullptr; }

private:
    FeedBuffer* free_buffer(std::size_t size);
    void send(WebKitUserMessage* message, GAsyncReadyCallback callback, gpointer data);
    void release(FeedBuffer& buffer);

    WebKitWebView* view_;
    std::vector<std::unique_ptr<FeedBuffer>> buffers_;
    bool told_unanswered_ = false;
};

struct SentBatch {
    std::shared_ptr<PageFeed> feed;
    FeedBuffer* buffer;
    ChannelHub::BatchDone done;
};

void on_answered(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<SentBatch> sent(static_cast<SentBatch*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    sent->feed->answered(*sent->buffer, reply, error);
    if (reply != nullptr) g_object_unref(reply);
    if (error != nullptr) g_error_free(error);
    sent->done();
}

FeedBuffer* PageFeed::free_buffer(std::size_t size) {
    for (auto& buffer : buffers_)
        if (!buffer->in_page && buffer->memory.size() >= size) return buffer.get();
    auto memory = platform::SealedMemory::create(std::max(size, buffer_size), "larkspire-channel-batch");
    if (!memory) return nullptr;
    buffers_.push_back(std::make_unique<FeedBuffer>(next_buffer_id(), std::move(*memory)));
    return buffers_.back().get();
}

// Our own references: whether WebKit takes the floating ones has differed between its calls.
void PageFeed::send(WebKitUserMessage* message, GAsyncReadyCallback callback, gpointer data) {
    g_object_ref_sink(message);
    webkit_web_view_send_message_to_page(view_, message, nullptr, callback, data);
    g_object_unref(message);
}

void PageFeed::deliver(const std::string& batch, ChannelHub::BatchDone done) {
    FeedBuffer* buffer = view_ != nullptr ? free_buffer(batch.size()) : nullptr;
    if (buffer == nullptr) {
        if (view_ != nullptr) std::fprintf(stderr, "no shared memory for a channel batch of %zu bytes\n", batch.size());
        return done();
    }
    std::memcpy(buffer->memory.data(), batch.data(), batch.size());
    // Built from its parts: a format string is parsed anew for every message.
    GVariant* fields[] = {g_variant_new_uint64(buffer->id), g_variant_new_uint64(batch.size())};
    GVariant* parameters = g_variant_ref_sink(g_variant_new_tuple(fields, 2));
    WebKitUserMessage* message = nullptr;
    if (buffer->page_has_it) {
        message = webkit_user_message_new(feed::batch_message, parameters);
    } else {
        GUnixFDList* descriptors = g_unix_fd_list_new();
        (void)g_unix_fd_list_append(descriptors, buffer->memory.descriptor(), nullptr);
        message = webkit_user_message_new_with_fd_list(feed::batch_message, parameters, descriptors);
        g_object_unref(descriptors);
    }
    g_variant_unref(parameters);
    buffer->in_page = true;
    buffer->page_has_it = true;
    buffer->ever_given = true;
    send(message, on_answered, new SentBatch{shared_from_this(), buffer, std::move(done)});
}

void PageFeed::answered(FeedBuffer& buffer, WebKitUserMessage* reply, const GError* error) {
    buffer.in_page = false;
    if (reply != nullptr && std::strcmp(webkit_user_message_get_name(reply), feed::refused_reply) == 0) {
        const gchar* reason = "";
        if (GVariant* parameters = webkit_user_message_get_parameters(reply);
            feed::has_parameters(parameters, feed::refused_parameters))
            g_variant_get(parameters, "(&s)", &reason);
        std::fprintf(stderr, "the page refused a channel batch: %s\n", reason);
    } else if (error != nullptr &&
               g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE) &&
               !told_unanswered_) {
        // The extension did not load into the web process; every batch goes the same way.
        told_unanswered_ = true;
        std::fprintf(stderr, "the page has no channel extension: %s\n", error->message);
    }
    const std::size_t idle =
        static_cast<std::size_t>(std::ranges::count_if(buffers_, [](const auto& kept) { return !kept->in_page; }));
    if (buffer.memory.size() > buffer_size || idle > kept_buffers) release(buffer);
}

void PageFeed::release(FeedBuffer& buffer) {
    if (view_ != nullptr && buffer.ever_given) {
        GVariant* parameters =
            g_variant_ref_sink(g_variant_new(feed::released_parameters, static_cast<guint64>(buffer.id)));
        send(webkit_user_message_new(feed::released_message, parameters), nullptr, nullptr);
        g_variant_unref(parameters);
    }
    std::erase_if(buffers_, [&](const auto& kept) { return kept.get() == &buffer; });
}

using WeakFeed = std::weak_ptr<PageFeed>;

// Connected for as long as the view lives; the feed may go first.
void watch(WebKitWebView* view, const char* signal, GCallback handler, const std::shared_ptr<PageFeed>& page_feed) {
    g_signal_connect_data(
        view, signal, handler, new WeakFeed(page_feed),
        [](gpointer data, GClosure*) { delete static_cast<WeakFeed*>(data); }, GConnectFlags{});
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (auto page_feed = static_cast<WeakFeed*>(data)->lock()) page_feed->page_may_be_new();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    if (auto page_feed = static_cast<WeakFeed*>(data)->lock()) page_feed->page_may_be_new();
}

void on_view_destroyed(GtkWidget*, gpointer data) {
    if (auto page_feed = static_cast<WeakFeed*>(data)->lock()) page_feed->view_gone();
}

}  // namespace

std::expected<std::filesystem::path, std::string> channel_extension_folder() {
    const auto program = platform::running_program_path();
    if (!program) return std::unexpected("the program's own file cannot be found");
    auto folder = program->parent_path() / feed::extension_folder;
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / feed::extension_library, error))
        return std::unexpected("the web-process extension " + (folder / feed::extension_library).string() +
                               " is missing");
    return folder;
}

void use_channel_extension(WebKitWebContext* context, const std::filesystem::path& folder) {
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    GVariant* tag = g_variant_ref_sink(g_variant_new_string(feed::protocol_tag));
    webkit_web_context_set_web_extensions_initialization_user_data(context, tag);
    g_variant_unref(tag);
}

ChannelHub::Deliver deliver_to_page(WebKitWebView* view) {
    auto page_feed = std::make_shared<PageFeed>(view);
    watch(view, "load-changed", G_CALLBACK(on_load_changed), page_feed);
    watch(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), page_feed);
    watch(view, "destroy", G_CALLBACK(on_view_destroyed), page_feed);
    return [page_feed](const std::string& batch, ChannelHub::BatchDone done) {
        page_feed->deliver(batch, std::move(done));
    };
}

}  // namespace larkspire::shell
