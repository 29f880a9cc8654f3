// Finding the few bytes that a text format must escape, eight bytes at a time: the run loop and the
// channel look at every byte of every event.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace larkspire {

// The first offset at or after `at` that holds `quote`, a backslash or a control character (below
// 0x20); the size when there is none.
[[nodiscard]] inline std::size_t find_quote_backslash_or_control(std::string_view text, std::size_t at, char quote) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        const auto zero_bytes = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
        const std::uint64_t quotes = ones * static_cast<std::uint8_t>(quote);
        while (text.size() - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            // Only the lowest flag of each test is exact, which is all that is asked of it.
            const std::uint64_t found =
                zero_bytes(word ^ quotes) | zero_bytes(word ^ (ones * '\\')) | ((word - ones * 0x20) & ~word & highs);
            if (found != 0) return at + static_cast<std::size_t>(std::countr_zero(found) / 8);
            at += 8;
        }
    }
    while (at < text.size()) {
        const char c = text[at];
        if (c == quote || c == '\\' || static_cast<unsigned char>(c) < 0x20) break;
        ++at;
    }
    return at;
}

}  // namespace larkspire
