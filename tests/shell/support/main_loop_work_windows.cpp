// No web view's back-end is built for Windows yet: its main loop is played by the test's main
// thread's own message queue, as a Win32 window's loop would carry the tasks.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/main_thread.h"
#include "shell/support/main_loop_work.h"

namespace larkspire::shell {

namespace {

constexpr UINT task_message = WM_APP + 1;

DWORD make_queue() {
    MSG message;
    // A thread has a message queue once it has looked into it.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    return GetCurrentThreadId();
}

// Set while the test program starts, on its main thread.
const DWORD main_thread_id = make_queue();

void post(MainThreadTask task) {
    auto* carried = new MainThreadTask(std::move(task));
    if (!PostThreadMessageW(main_thread_id, task_message, 0, reinterpret_cast<LPARAM>(carried))) {
        std::fprintf(stderr, "PostThreadMessageW failed: %lu\n", GetLastError());
        std::abort();
    }
}

}  // namespace

void invoke_on_main(MainThreadTask task) {
    if (GetCurrentThreadId() == main_thread_id) {
        task();
        return;
    }
    post(std::move(task));
}

void defer_on_main(MainThreadTask task) { post(std::move(task)); }

}  // namespace larkspire::shell

namespace larkspire::testing {

void run_pending_main_loop_work() {
    MSG message;
    while (PeekMessageW(&message, nullptr, shell::task_message, shell::task_message, PM_REMOVE)) {
        std::unique_ptr<shell::MainThreadTask> task(reinterpret_cast<shell::MainThreadTask*>(message.lParam));
        (*task)();
    }
}

}  // namespace larkspire::testing
