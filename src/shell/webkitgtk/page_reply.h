// The Responder of one page call: carries the answer to the main thread and replies to the
// page's script message. A responder dropped unanswered rejects the call, so no page promise
// waits for ever.
#pragma once

#include <memory>

#include "shell/channels.h"
#include "shell/command_call.h"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace larkspire::shell {

// Main thread. Takes its own references of `reply` and `context`. Before the reply goes out, the
// window's queued channel messages are sent, so the page sees a call's messages before its end.
[[nodiscard]] std::unique_ptr<Responder> make_page_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                                                         std::weak_ptr<ChannelHub> hub);

}  // namespace larkspire::shell
