// The fatal stop's last step: ends the process at once, running no handler, destructor or exit
// function of ours (Linux: abort(); Windows: the fail-fast service with FAST_FAIL_FATAL_APP_EXIT,
// which the parent sees as exit code 0xC0000409).
#pragma once

namespace larkspire::platform {

[[noreturn]] void fail_fast();

}  // namespace larkspire::platform
