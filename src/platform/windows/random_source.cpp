/*
 * Fills a buffer from the system-preferred random generator, and aborts the process on any
 * failure, so callers never receive unfilled bytes.
 */
#include "platform/random_source.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace larkspire::platform {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // BCryptGenRandom takes a ULONG count, so a larger buffer is filled in pieces of at most
        // that type's maximum.
        auto piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, std::numeric_limits<ULONG>::max()));
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + filled, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            std::fputs("the system's random source failed\n", stderr);
            std::abort();
        }
        filled += piece;
    }
}

}  // namespace larkspire::platform
