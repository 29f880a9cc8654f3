/*
 * Fills the buffer from getrandom, looping since a call may return fewer bytes than asked.
 */
#include "platform/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace larkspire::platform {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            // Interruptions are retried; any other error aborts, so the function never returns
            // with the buffer unfilled.
            if (errno == EINTR) continue;
            std::fputs("the system's random source failed\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace larkspire::platform
