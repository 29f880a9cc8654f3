#include "runner/entry_path.h"

#include "platform/path_text.h"

namespace larkspire::runner {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Every prefix form begins with a separator (UNC, device, verbatim) or with a drive letter and a
// colon, and a root is a leading separator; so a leading separator or a drive is all there is to see.
bool has_prefix_or_root(std::string_view entry) {
    if (is_separator(entry.front())) return true;
    return entry.size() >= 2 && is_ascii_letter(entry[0]) && entry[1] == ':';
}

}  // namespace

std::optional<std::vector<std::string_view>> entry_names(std::string_view entry) {
    if (entry.empty() || entry.find('\0') != std::string_view::npos) return std::nullopt;
    if (has_prefix_or_root(entry)) return std::nullopt;

    std::vector<std::string_view> names;
    bool first_part = true;
    std::size_t start = 0;
    while (start <= entry.size()) {
        std::size_t end = start;
        while (end < entry.size() && !is_separator(entry[end])) ++end;
        const std::string_view part = entry.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (part == ".") {
            // A leading "." is a current-folder component; elsewhere it is skipped.
            if (first_part) return std::nullopt;
        } else if (!part.empty()) {
            names.push_back(part);
        }
        first_part = false;
        start = end + 1;
    }
    if (names.empty()) return std::nullopt;
    return names;
}

std::filesystem::path script_path(const std::filesystem::path& package_folder,
                                  const std::vector<std::string_view>& names) {
    std::filesystem::path path = package_folder;
    for (std::string_view name : names) path /= platform::path_from_text(name);
    return path;
}

}  // namespace larkspire::runner
