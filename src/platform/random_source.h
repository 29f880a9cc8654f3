// Bytes from the system's random source: getrandom on Linux (blocks only until the kernel's pool is
// ready), BCryptGenRandom with the system's preferred generator on Windows.
#pragma once

#include <cstdint>
#include <span>

namespace larkspire::platform {

// Fills `out`. The system source does not fail once it is ready, so a failure aborts. Any thread.
void fill_random(std::span<std::uint8_t> out);

}  // namespace larkspire::platform
