/*
 * Adapts a web view to the hub's Evaluate callback. Each script goes to WebKit's asynchronous
 * evaluation with a heap copy of its completion, which on_script_finished takes back and runs.
 */
#include "shell/view_scripts.h"

#include <memory>

namespace larkspire::shell {

namespace {

// Takes ownership of the completion, so it is freed after it runs. The script's value and any
// error are both dropped, and done is called whether or not evaluation succeeded.
void on_script_finished(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<ChannelHub::ScriptDone> done(static_cast<ChannelHub::ScriptDone*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    (*done)();
}

}  // namespace

ChannelHub::Evaluate evaluate_in_view(WebKitWebView* view) {
    return [view](const std::string& script, ChannelHub::ScriptDone done) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, on_script_finished, new ChannelHub::ScriptDone(std::move(done)));
    };
}

}  // namespace larkspire::shell
