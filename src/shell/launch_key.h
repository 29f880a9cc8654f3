// The key of one launch's command bridge: 16 random bytes written as 20 characters of Z85. The page
// script presents it with every call; a call without it is refused.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::shell {

class LaunchKey {
public:
    // Draws a fresh key from the system's random source; cannot fail (see platform::fill_random).
    [[nodiscard]] static LaunchKey draw();

    [[nodiscard]] const std::string& text() const { return text_; }
    // Compares in time independent of where the texts differ.
    [[nodiscard]] bool matches(std::string_view presented) const;

private:
    explicit LaunchKey(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace larkspire::shell
