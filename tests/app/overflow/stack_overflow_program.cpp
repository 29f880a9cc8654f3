// A program for the overflow test only: the main thread's preparation, then one of two faults.
//   overflow  recurses without bound on the main thread
//   bad-read  reads an address far from any stack
// Built without the sanitizers, which would take the fault themselves; a sanitized build says so
// with exit code 77 and does nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/main_thread.h"

namespace {

constexpr int sanitized_exit_code = 77;

// Each frame keeps a buffer alive across the call, so the recursion cannot become a loop.
[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return 0;  // never: depth only grows
    return recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
    std::fputs("sanitized build: the sanitizer reports overflows itself\n", stderr);
    return sanitized_exit_code;
#endif
    larkspire::prepare_main_thread();
    if (argc == 2 && std::strcmp(argv[1], "overflow") == 0) return recurse(0);
    if (argc == 2 && std::strcmp(argv[1], "bad-read") == 0) {
        volatile int* address = reinterpret_cast<int*>(std::uintptr_t{16});
        return *address;
    }
    std::fputs("usage: stack_overflow_program overflow|bad-read\n", stderr);
    return EXIT_FAILURE;
}
