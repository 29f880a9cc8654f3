// The channel's delivery into a real WebKitGTK page through the web process's extension, driven
// from this process (no WebDriver): what happens when the page's web process is replaced or the
// view goes while batches are out.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main_loop.h"
#include "shell/channels.h"
#include "shell/webkitgtk/page_delivery.h"

namespace larkspire::shell {
namespace {

using nlohmann::json;

using testing::run_until;

// A window whose page hands every batch it gets back to this process, with its hub as the app's
// window has it (a committed load is a new page for the hub).
class DeliveryWindow {
public:
    DeliveryWindow() {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(content, "batches");
        g_signal_connect(content, "script-message-received::batches", G_CALLBACK(on_batch), this);
        WebKitUserScript* script = webkit_user_script_new(
            "window.__shellChannels = (batch) => window.webkit.messageHandlers.batches.postMessage(batch);",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
        g_object_unref(content);
        hub = std::make_shared<ChannelHub>(deliver_to_page(view));
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
    }
    DeliveryWindow(const DeliveryWindow&) = delete;
    DeliveryWindow& operator=(const DeliveryWindow&) = delete;
    ~DeliveryWindow() { destroy(); }

    bool load() {
        loaded = false;
        webkit_web_view_load_html(view, "<!doctype html><title>delivery</title>", "http://localhost/");
        return run_until([this] { return loaded; });
    }
    void destroy() {
        if (window == nullptr) return;
        hub->close();
        gtk_widget_destroy(window);
        window = nullptr;
    }
    // Every message the page got, as [channel, index, message] or [channel, "end", next].
    [[nodiscard]] std::vector<json> messages() const {
        std::vector<json> all;
        for (const auto& batch : batches)
            for (const auto& entry : batch) {
                if (entry[1] == "end") {
                    all.push_back(entry);
                    continue;
                }
                for (std::size_t i = 0; i < entry[2].size(); ++i)
                    all.push_back({entry[0], entry[1].get<std::size_t>() + i, entry[2][i]});
            }
        return all;
    }

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<ChannelHub> hub;
    std::vector<json> batches;
    bool loaded = false;
    bool terminated = false;

private:
    static void on_batch(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        static_cast<DeliveryWindow*>(data)->batches.push_back(json::parse(text));
        g_free(text);
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<DeliveryWindow*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) self->hub->page_changed();
        if (event == WEBKIT_LOAD_FINISHED) self->loaded = true;
    }
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<DeliveryWindow*>(data)->terminated = true;
    }
};

class PageDelivery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = gtk_init_check(nullptr, nullptr);
        if (!display) return;
        auto folder = channel_extension_folder();
        extension_error = folder ? "" : folder.error();
        if (folder) use_channel_extension(webkit_web_context_get_default(), *folder);
    }
    void SetUp() override {
        ASSERT_TRUE(display) << "no display: run under xvfb-run";
        ASSERT_EQ(extension_error, "");
    }

    static void send(ChannelHub& hub, std::uint64_t channel, const std::vector<std::string>& texts) {
        auto sink = hub.open(channel);
        for (const auto& text : texts) ASSERT_TRUE(sink->send(json(text)));
    }

    static inline bool display = false;
    static inline std::string extension_error;
};

TEST_F(PageDelivery, gives_the_buffers_to_the_page_of_a_new_web_process_again) {
    DeliveryWindow window;
    ASSERT_TRUE(window.load()) << "the page did not load within 60 s";
    // One small batch and one that needs a buffer of its own: both kinds must reach the new process.
    const std::vector<std::string> texts = {"first", std::string(3 << 20, 'x')};
    send(*window.hub, 1, texts);
    ASSERT_TRUE(run_until([&] { return window.messages().size() == 3; }))
        << window.batches.size() << " batches, " << window.messages().size();

    webkit_web_view_terminate_web_process(window.view);
    ASSERT_TRUE(run_until([&] { return window.terminated; })) << "the web process did not end within 60 s";
    window.batches.clear();
    ASSERT_TRUE(window.load()) << "the page did not load within 60 s";
    // The new process has none of the old one's mappings: without each buffer's descriptor again
    // the extension would refuse every batch as naming an unknown buffer.
    send(*window.hub, 2, {"again", std::string(3 << 20, 'y'), "last"});
    ASSERT_TRUE(run_until([&] { return window.messages().size() == 4; })) << window.messages().size();
    const auto messages = window.messages();
    EXPECT_EQ(messages[0], (json{2, 0, "again"}));
    EXPECT_TRUE(messages[1] == (json{2, 1, std::string(3 << 20, 'y')})) << "the large text differs";
    EXPECT_EQ(messages[2], (json{2, 2, "last"}));
    EXPECT_EQ(messages[3], (json{2, "end", 3}));
}

TEST_F(PageDelivery, ends_every_batch_when_the_view_goes_while_they_are_out) {
    DeliveryWindow window;
    ASSERT_TRUE(window.load()) << "the page did not load within 60 s";
    auto sink = window.hub->open(1);
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(sink->send(json(std::string(4096, 'z'))));
    window.hub->flush();
    // The view goes with batches in the page's hands; their answers come back as failures.
    window.destroy();
    EXPECT_FALSE(sink->send(json("after")));
    // Nothing may touch the gone view or its hub's queue: the loop runs on without a crash.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    run_until([&] { return std::chrono::steady_clock::now() > until; });
}

}  // namespace
}  // namespace larkspire::shell
