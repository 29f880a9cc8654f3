// Z85 text form of binary data (the ZeroMQ alphabet): 4 bytes become 5 printable characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace larkspire::shell {

// Encodes `bytes`, whose length must be a multiple of 4 (an empty string otherwise).
[[nodiscard]] std::string z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace larkspire::shell
