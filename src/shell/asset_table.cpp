/*
 * Decodes request paths and maps them onto the embedded file table by exact key comparison,
 * falling back to the index page.
 */
#include "shell/asset_table.h"

#include <algorithm>

namespace larkspire::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Linear scan over all files; the first equal key wins.
const EmbeddedFile* find_exact(const AssetTable& table, std::string_view key) {
    auto found =
        std::find_if(table.files.begin(), table.files.end(), [&](const EmbeddedFile& file) { return file.key == key; });
    return found == table.files.end() ? nullptr : &*found;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%", so a trailing "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

const EmbeddedFile* find_asset(const AssetTable& table, std::string_view request_path) {
    std::string path = percent_decode(request_path);
    // Decoding happens before trimming, so "%2F" counts as a slash. Only one slash is dropped at
    // each end.
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    // For "/docs/" the keys tried are "/docs", "/docs.html" and "/docs/index.html", then
    // "/index.html".
    for (const std::string& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"})
        if (const auto* file = find_exact(table, key)) return file;
    return find_exact(table, "/index.html");
}

}  // namespace larkspire::shell
