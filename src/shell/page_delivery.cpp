#include "shell/page_delivery.h"

#include <memory>

namespace larkspire::shell {

namespace {

constexpr std::string_view delivery_body = "window.__shellChannels && window.__shellChannels(batch);";

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<ChannelHub::BatchDone> done(static_cast<ChannelHub::BatchDone*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    (*done)();
}

}  // namespace

ChannelHub::Deliver deliver_to_page(WebKitWebView* view) {
    return [view](const std::string& batch, ChannelHub::BatchDone done) {
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(batch.c_str()));
        // The call does not take the floating reference of its arguments (WebKitGTK 2.50 keeps
        // every batch so, for as long as the program runs); this one is ours and is dropped here.
        GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
        webkit_web_view_call_async_javascript_function(
            view, delivery_body.data(), static_cast<gssize>(delivery_body.size()), held, nullptr, nullptr, nullptr,
            on_delivered, new ChannelHub::BatchDone(std::move(done)));
        g_variant_unref(held);
    };
}

}  // namespace larkspire::shell
