/*
 * Draws a key from 16 random bytes written as Z85 and checks a presented text against it.
 */
#include "shell/launch_key.h"

#include <array>
#include <cstdint>

#include "platform/random_source.h"
#include "shell/z85.h"

namespace larkspire::shell {

LaunchKey LaunchKey::draw() {
    std::array<std::uint8_t, 16> bytes{};
    platform::fill_random(bytes);
    return LaunchKey(z85_encode(bytes));
}

bool LaunchKey::matches(std::string_view presented) const {
    // Only texts of equal length reach the loop, which XORs every byte pair before any result is
    // given.
    if (presented.size() != text_.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) difference |= static_cast<unsigned char>(text_[i] ^ presented[i]);
    return difference == 0;
}

}  // namespace larkspire::shell
