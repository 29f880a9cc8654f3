// The main thread's preparation: its name and the report of a stack overflow.
//
// A stack overflow of the main thread writes "thread 'main' has overflowed its stack" to standard
// error and ends the process as a fatal stop does. Linux (linux/main_thread.cpp): a SIGSEGV/SIGBUS
// handler on an alternate signal stack of 20,480 bytes, since the overflowed stack has no room
// left, aborts; any other fault ends the process as it would without us; under AddressSanitizer
// the handler is left out (the sanitizer reports overflows itself). Windows
// (windows/main_thread.cpp): the thread's stack guarantee is 20,480 bytes, and a vectored
// exception handler takes the main thread's EXCEPTION_STACK_OVERFLOW to the fail-fast service;
// every other exception goes on to the handlers after it.
//
// Thread: call once, on the main thread, first thing in `main`; the process keeps the signal
// stack and the handler for its whole life.
#pragma once

#include <cstddef>
#include <string_view>

namespace larkspire {

inline constexpr std::size_t overflow_report_stack_size = 20480;

// Writes all of `text` to standard error with plain writes: safe in a signal handler and when
// nothing else of the process can be trusted any more.
void write_to_standard_error(std::string_view text);

// Names the calling (main) thread "main" and installs the overflow report.
void prepare_main_thread();

}  // namespace larkspire
