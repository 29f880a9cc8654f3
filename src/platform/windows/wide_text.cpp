/*
 * Converts between UTF-8 and UTF-16 with the system's converters in two passes. The first pass
 * measures the result, and the second fills a buffer of exactly that size. The error flags make
 * invalid input fail rather than be replaced.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <limits>

namespace larkspire::platform {

std::optional<std::wstring> wide_from_utf8(std::string_view utf8) {
    // Empty input is answered here, because the measuring call gives 0 for it, which would read as
    // failure.
    if (utf8.empty()) return std::wstring();
    // The system calls take `int` lengths, so longer text is refused.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    const int length = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    // Anything other than the measured count means the conversion did not complete.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), units) != units) {
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> utf8_from_wide(std::wstring_view wide) {
    if (wide.empty()) return std::string();
    if (wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    const int length = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::nullopt;
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, utf8.data(), bytes, nullptr, nullptr) !=
        bytes) {
        return std::nullopt;
    }
    return utf8;
}

}  // namespace larkspire::platform
