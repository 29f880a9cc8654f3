// Handing the channel hub's batches to the page of a web view.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/channels.h"

namespace larkspire::shell {

// Calls the page's `window.__shellChannels` with each batch as a string argument, outside the page's
// content security policy, and reports the batch done once the call has returned (or failed: a
// page that is gone takes nothing more). The batch travels as a value, not as script text: WebKit
// would otherwise parse a MiB-long string literal before the page's JSON.parse reads it again.
// The view must outlive the hub's use of it.
[[nodiscard]] ChannelHub::Deliver deliver_to_page(WebKitWebView* view);

}  // namespace larkspire::shell
