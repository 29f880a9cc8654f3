// Running the channel hub's delivery scripts in a web view.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/channels.h"

namespace larkspire::shell {

// Runs each script in `view`'s page, outside its content security policy, and reports it done when
// the page has run it (or failed to: a page that is gone runs nothing more). The view must outlive
// the hub's use of it.
[[nodiscard]] ChannelHub::Evaluate evaluate_in_view(WebKitWebView* view);

}  // namespace larkspire::shell
