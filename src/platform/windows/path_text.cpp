/*
 * Converts between a path's native UTF-16 and UTF-8 text. path_text encodes by hand, and
 * path_from_text goes through wide_from_utf8, giving an empty path for invalid UTF-8.
 */
#include "platform/path_text.h"

#include "platform/windows/wide_text.h"

namespace larkspire::platform {

std::string path_text(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    std::string text;
    text.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        // A high surrogate followed by a low one becomes one code point, for example D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        }
        // An unpaired surrogate is not rejected: it falls through to the three-byte branch, so
        // every path gives some text.
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (c >> 12)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (c >> 18)));
            text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(wide_from_utf8(text).value_or(std::wstring()));
}

}  // namespace larkspire::platform
