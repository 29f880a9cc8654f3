#include "shell/webkitgtk/page_reply.h"

#include <webkit2/webkit2.h>

#include "shell/main_thread.h"

namespace larkspire::shell {

namespace {

// The references of an unanswered call; released on the main thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    std::weak_ptr<ChannelHub> hub;

    ~PendingReply() {
        if (reply) webkit_script_message_reply_unref(reply);
        if (context) g_object_unref(context);
    }
    void answer(const std::string& json) {
        if (auto channels = hub.lock()) channels->flush();
        // The reply goes as its JSON text: WebKit carries an object to the page with its members
        // reordered, and a record's field order is part of its answer.
        JSCValue* value = jsc_value_new_string(context, json.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

class PageReply final : public Responder {
public:
    explicit PageReply(std::unique_ptr<PendingReply> pending) : pending_(std::move(pending)) {}
    ~PageReply() override {
        if (pending_) reject("the command ended without an answer");
    }

    void resolve(nlohmann::json value) override { send({{"ok", true}, {"value", std::move(value)}}); }
    // Records whose field order matters (AppInfo, RunOutcome) arrive as text and go out unchanged.
    void resolve_json_text(std::string json_text) override { send_text("{\"ok\":true,\"value\":" + json_text + "}"); }
    void reject(std::string text) override { send({{"ok", false}, {"error", std::move(text)}}); }

private:
    void send(const nlohmann::json& reply) {
        send_text(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    void send_text(std::string text) {
        if (!pending_) return;  // answered once already
        invoke_on_main([pending = std::move(pending_), text = std::move(text)] { pending->answer(text); });
    }

    std::unique_ptr<PendingReply> pending_;
};

}  // namespace

std::unique_ptr<Responder> make_page_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                                           std::weak_ptr<ChannelHub> hub) {
    auto pending = std::make_unique<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(context));
    pending->hub = std::move(hub);
    return std::make_unique<PageReply>(std::move(pending));
}

}  // namespace larkspire::shell
