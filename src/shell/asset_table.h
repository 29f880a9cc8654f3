// The embedded interface files: each stored Brotli-compressed under its key ("/index.html"), with
// the content-security hashes of the scripts and styles the pages carry inline.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::shell {

struct EmbeddedFile {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
};

// One hash in content-security form: "'sha256-<Base64 digest>'".
struct CspHash {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string source;
};

struct AssetTable {
    std::vector<EmbeddedFile> files;
    // Added to every page's policy: the scripts that the shell itself places in every page.
    std::vector<std::string> script_hashes_for_every_page;
    // Per page key: the hashes of the page's own inline scripts and styles.
    std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes;
};

// The file answering `request_path` (the path of an address of our own origin, still
// percent-encoded): decoded, trailing and leading "/" dropped, an empty path meaning "index.html";
// then the path itself, with ".html", with "/index.html", and finally "index.html" are tried.
// Null when even the last is missing.
[[nodiscard]] const EmbeddedFile* find_asset(const AssetTable& table, std::string_view request_path);

// Decodes "%XX" sequences; a "%" not followed by two hexadecimal digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace larkspire::shell
