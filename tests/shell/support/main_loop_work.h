// The tests' turn of the main loop that the shell's back-end runs (shell/main_thread.h).
#pragma once

namespace larkspire::testing {

// Runs every task queued for the main thread until none is left; call it on the test's main thread.
void run_pending_main_loop_work();

}  // namespace larkspire::testing
