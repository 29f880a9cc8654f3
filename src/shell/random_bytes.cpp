/*
 * Random text in lower-case hexadecimal, used for policy nonces.
 */
#include "shell/random_bytes.h"

#include <cstdint>
#include <vector>

#include "platform/random_source.h"

namespace larkspire::shell {

std::string random_hex(std::size_t byte_count) {
    std::vector<std::uint8_t> bytes(byte_count);
    platform::fill_random(bytes);
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        // The high nibble comes first, so 0x3c gives "3c"; a `byte_count` of 0 gives empty text.
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

}  // namespace larkspire::shell
