// The window tests that drive GTK in their own process: running its main loop for a while.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace larkspire::testing {

// Runs the main loop until `done` or 60 s have passed (a web process's start on a loaded machine
// takes tens of seconds); answers `done()`.
inline bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Below WebKit's own sources, so that it only wakes the loop.
    const guint tick = g_timeout_add_full(
        G_PRIORITY_LOW, 10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

}  // namespace larkspire::testing
