// What a window does when its page's web process ends (a crash, or the system ending it): it loads
// its start page again (the interface keeps its session outside the page, so the user comes back
// signed in). When the process keeps ending (`ReloadPolicy`), the window stops trying and says so
// in a native message; the page that would have said it is gone.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/reload_policy.h"

namespace larkspire::shell {

// From now on for the view's life, main thread: each end of its web process loads `start_address`
// again, as `policy` allows. When it gives up, a modal message over the view's window tells the
// user, and `on_given_up` is called once the message has been closed.
void reload_when_web_process_ends(WebKitWebView* view, std::string start_address, ReloadPolicy policy,
                                  std::function<void()> on_given_up);

// The message shown when the window gives up (its window is the dialog's parent).
void show_interface_failed_message(GtkWindow* parent, std::function<void()> on_closed);

}  // namespace larkspire::shell
