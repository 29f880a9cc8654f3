#include "platform/fail_fast.h"

#include <windows.h>

namespace larkspire::platform {
namespace {

// FAST_FAIL_FATAL_APP_EXIT; mingw's headers have neither the constant nor __fastfail.
constexpr unsigned fatal_app_exit = 7;

}  // namespace

void fail_fast() {
    // What __fastfail does: interrupt 0x29 with the code in ECX. The system ends the process with
    // STATUS_STACK_BUFFER_OVERRUN (0xC0000409) and no handler of the process runs.
    __asm__ volatile("int $0x29" : : "c"(fatal_app_exit) : "memory");
    // Not reached on a system with the service; an old one still ends the process the same way.
    TerminateProcess(GetCurrentProcess(), 0xC0000409);
    __builtin_unreachable();
}

}  // namespace larkspire::platform
