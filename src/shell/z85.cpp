/*
 * Encodes bytes in groups of four as five characters from an 85-character alphabet, reading each
 * group as a big-endian 32-bit value.
 */
#include "shell/z85.h"

namespace larkspire::shell {

namespace {
constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) return {};
    std::string text;
    text.reserve(bytes.size() / 4 * 5);
    for (std::size_t offset = 0; offset < bytes.size(); offset += 4) {
        std::uint32_t value = (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
                              (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
        char group[5];
        // Digits are written from the last position back, so the most significant base-85 digit
        // comes first: a value of 85 gives indices 0,0,0,1,0.
        for (int i = 4; i >= 0; --i) {
            group[i] = alphabet[value % 85];
            value /= 85;
        }
        text.append(group, 5);
    }
    return text;
}

}  // namespace larkspire::shell
