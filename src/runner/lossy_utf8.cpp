#include "runner/lossy_utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace larkspire::runner {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 when it is ill-formed; then `subpart` is the
// number of bytes to replace by one U+FFFD (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& subpart) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        subpart = 1;
        return 0;
    }
    std::size_t taken = 1;
    for (; taken < length; ++taken) {
        if (at + taken >= bytes.size()) break;
        const std::uint8_t next = byte(at + taken);
        const std::uint8_t low = taken == 1 ? second_low : std::uint8_t{0x80};
        const std::uint8_t high = taken == 1 ? second_high : std::uint8_t{0xBF};
        if (next < low || next > high) break;
    }
    if (taken == length) return length;
    subpart = taken;
    return 0;
}

// The offset of the first ill-formed sequence, or the size when there is none.
std::size_t first_invalid(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Runs of ASCII are by far the most common; skip them eight bytes at a time.
        if (bytes.size() - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, 8);
            if ((word & 0x8080808080808080) == 0) {
                at += 8;
                continue;
            }
        }
        if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, at, subpart);
        if (length == 0) return at;
        at += length;
    }
    return at;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

void make_valid_utf8(std::string& text) {
    std::size_t at = first_invalid(text);
    if (at == text.size()) return;

    const std::string_view bytes = text;
    std::string repaired(bytes.substr(0, at));
    repaired.reserve(text.size() + 8);
    while (at < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, at, subpart);
        if (length == 0) {
            repaired += replacement_character;
            at += subpart;
        } else {
            repaired.append(bytes.substr(at, length));
            at += length;
        }
    }
    text = std::move(repaired);
}

}  // namespace larkspire::runner
