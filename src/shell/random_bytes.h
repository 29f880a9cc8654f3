// Random text for the content security policy's nonces.
#pragma once

#include <cstddef>
#include <string>

namespace larkspire::shell {

// `byte_count` bytes of the system's random source (platform/random_source.h) as lower-case
// hexadecimal.
[[nodiscard]] std::string random_hex(std::size_t byte_count);

}  // namespace larkspire::shell
