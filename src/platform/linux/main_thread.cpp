#include "platform/main_thread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace larkspire {

namespace {

// The main thread's stack as the handler sees it. A signal handler reaches no object of ours, so
// these are the only values kept outside one; written once before the handler is installed.
std::uintptr_t main_stack_low = 0;
std::uintptr_t main_stack_high = 0;

// How far below the lowest stack address a fault still counts as running off the stack: one
// large frame may step over the guard page.
constexpr std::uintptr_t guard_reach = 64 * 1024;

[[maybe_unused]] void on_fault(int signal_number, siginfo_t* info, void*) {
    auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (main_stack_low != 0 && address + guard_reach >= main_stack_low && address < main_stack_high) {
        write_to_standard_error("\nthread 'main' has overflowed its stack\n");
        std::abort();
    }
    // Another fault: the default action takes it when the instruction runs again.
    ::signal(signal_number, SIG_DFL);
}

void find_main_stack() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        main_stack_low = reinterpret_cast<std::uintptr_t>(low);
        main_stack_high = main_stack_low + size;
    }
    pthread_attr_destroy(&attributes);
}

[[maybe_unused]] void install_overflow_report() {
    // The process's whole life, like the handler that runs on it.
    alignas(16) static char alternate_stack[overflow_report_stack_size];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    if (sigaltstack(&stack, nullptr) != 0) return;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void write_to_standard_error(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void prepare_main_thread() {
    pthread_setname_np(pthread_self(), "main");
    find_main_stack();
#if !defined(__SANITIZE_ADDRESS__)
    install_overflow_report();
#endif
}

}  // namespace larkspire
