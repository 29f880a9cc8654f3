// Bytes from the system's random source (getrandom). Blocks only until the kernel's pool is ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace larkspire::shell {

// Fills `out`; the system source does not fail once the pool is ready, so a failure aborts.
void fill_random(std::span<std::uint8_t> out);

// `byte_count` random bytes as lower-case hexadecimal (nonces for the content security policy).
[[nodiscard]] std::string random_hex(std::size_t byte_count);

}  // namespace larkspire::shell
