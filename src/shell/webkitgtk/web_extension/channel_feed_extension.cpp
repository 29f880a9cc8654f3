// The web process's extension: takes channel batches out of the program's shared buffers and
// hands each to the page's `window.__shellChannels` as a string, then answers the program.
#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/webkitgtk/channel_feed_messages.h"

namespace {

namespace feed = larkspire::shell::channel_feed;

// One page: the buffers it was given, and the main frame's script context of its current
// document (taken when the document's window object is made).
struct PageState {
    PageState() = default;
    PageState(const PageState&) = delete;
    PageState& operator=(const PageState&) = delete;
    ~PageState() {
        if (context != nullptr) g_object_unref(context);
    }
    feed::PageBuffers buffers;
    JSCContext* context = nullptr;
};

constexpr const char* state_key = "larkspire-channel-feed";

void call_page(JSCContext* context, std::string_view batch) {
    JSCValue* function = jsc_context_get_value(context, "__shellChannels");
    if (jsc_value_is_function(function)) {
        GBytes* bytes = g_bytes_new_static(batch.data(), batch.size());
        JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, text, G_TYPE_NONE);
        if (result != nullptr) g_object_unref(result);
        g_object_unref(text);
        // A handler's exception is the page's own; it must not stay on the context.
        jsc_context_clear_exception(context);
    }
    g_object_unref(function);
}

// Our own reference: the reply is taken whether WebKit sinks it or not.
void reply(WebKitUserMessage* message, WebKitUserMessage* answer) {
    g_object_ref_sink(answer);
    webkit_user_message_send_reply(message, answer);
    g_object_unref(answer);
}

gboolean on_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
    auto& page = *static_cast<PageState*>(data);
    const auto received =
        page.buffers.receive(webkit_user_message_get_name(message), webkit_user_message_get_parameters(message),
                             webkit_user_message_get_fd_list(message));
    if (!received) {
        const std::string reason(received.error());
        reply(message,
              webkit_user_message_new(feed::refused_reply, g_variant_new(feed::refused_parameters, reason.c_str())));
        return TRUE;
    }
    if (*received && page.context != nullptr) call_page(page.context, **received);
    reply(message, webkit_user_message_new(feed::delivered_reply, nullptr));
    return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), state_key));
    if (state == nullptr || !webkit_frame_is_main_frame(frame)) return;
    if (state->context != nullptr) g_object_unref(state->context);
    state->context = webkit_frame_get_js_context_for_script_world(frame, world);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    // The buffers and the context go with the page.
    auto* state = new PageState();
    g_object_set_data_full(G_OBJECT(page), state_key, state,
                           [](gpointer held) { delete static_cast<PageState*>(held); });
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), state);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
    auto* tag = const_cast<GVariant*>(user_data);
    if (tag == nullptr || !g_variant_is_of_type(tag, G_VARIANT_TYPE_STRING) ||
        std::string_view(g_variant_get_string(tag, nullptr)) != feed::protocol_tag) {
        std::fprintf(stderr, "larkspire channel feed: loaded by another program; it takes no messages\n");
        return;
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    // The page's own scripts run in the default world.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
