// Carrying work to the main thread, where GTK and the web view live.
#pragma once

#include <functional>

namespace larkspire::shell {

using MainThreadTask = std::move_only_function<void()>;

// Runs `task` on the main thread: at once when called there while the loop runs, else from the
// loop (g_main_context_invoke). Callable from any thread.
void invoke_on_main(MainThreadTask task);

// Runs `task` from the main loop later, never at once: lets queued work gather first.
void defer_on_main(MainThreadTask task);

}  // namespace larkspire::shell
