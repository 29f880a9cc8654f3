/*
 * Runs the default GLib main context without blocking until an iteration finds nothing to
 * dispatch.
 */
#include <glib.h>

#include "shell/support/main_loop_work.h"

namespace larkspire::testing {

void run_pending_main_loop_work() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace larkspire::testing
