/*
 * Finds this user's folders on Linux: the running program's folder from /proc/self/exe, the data
 * folder from XDG_DATA_HOME or HOME, and the documents folder from the XDG_DOCUMENTS_DIR line of
 * user-dirs.dirs, falling back to HOME/Documents. absolute_variable screens every environment
 * value it is asked for, and documents_entry parses one line of the config file at a time. A
 * lookup returns empty, never a guessed path, when a variable it needs is unset or relative.
 */
#include "platform/app_folders.h"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace larkspire::platform {
namespace {

// A variable that names an absolute path; relative values are ignored, as the XDG rules say.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset or empty variable fails here too, since neither starts with '/'.
    if (value == nullptr || *value != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// The value of `XDG_DOCUMENTS_DIR="..."` on one line of user-dirs.dirs: "$HOME" or "$HOME/..."
// relative to the home folder, or an absolute path; a backslash takes the next character as it is.
std::optional<std::filesystem::path> documents_entry(std::string_view line, const std::filesystem::path& home) {
    auto skip_blanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    // Consumes `expected` from the front of `line` only on a match, so a failed take leaves the
    // line as it was.
    auto take = [&](std::string_view expected) {
        if (!line.starts_with(expected)) return false;
        line.remove_prefix(expected.size());
        return true;
    };
    skip_blanks();
    if (!take("XDG_DOCUMENTS_DIR")) return std::nullopt;
    skip_blanks();
    if (!take("=")) return std::nullopt;
    skip_blanks();
    if (!take("\"")) return std::nullopt;
    std::string value;
    bool relative_to_home = false;
    if (take("$HOME")) {
        // After $HOME only '/', the closing quote or the line's end may follow, so "$HOMEX" is
        // refused; a line that ends here is refused below, as its value never closes.
        if (!line.empty() && line.front() != '/' && line.front() != '"') return std::nullopt;
        relative_to_home = true;
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    bool closed = false;
    while (!line.empty()) {
        char next = line.front();
        line.remove_prefix(1);
        if (next == '"') {
            closed = true;
            break;
        }
        // A backslash at the very end of the line is kept as itself.
        if (next == '\\' && !line.empty()) {
            next = line.front();
            line.remove_prefix(1);
        }
        value.push_back(next);
    }
    // Anything after the closing quote is ignored.
    if (!closed) return std::nullopt;
    if (!relative_to_home) return std::filesystem::path(value);
    if (home.empty()) return std::nullopt;
    // Joined as text, not with `/`, because `value` starts with '/' and would replace `home`:
    // "$HOME/Docs" with home /home/a gives /home/a/Docs, and a bare "$HOME" gives home itself.
    return std::filesystem::path(home.string() + value);
}

}  // namespace

std::optional<std::filesystem::path> running_program_path() {
    std::error_code error;
    // The link /proc/self/exe names this process's program file.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> SystemFolders::app_data_folder() const {
    if (auto data_home = absolute_variable("XDG_DATA_HOME")) return *data_home / app_identifier_;
    if (auto home = absolute_variable("HOME")) return *home / ".local" / "share" / app_identifier_;
    return std::nullopt;
}

std::optional<std::filesystem::path> SystemFolders::documents_folder() const {
    const auto home = absolute_variable("HOME");
    std::optional<std::filesystem::path> config_home = absolute_variable("XDG_CONFIG_HOME");
    if (!config_home && home) config_home = *home / ".config";
    std::optional<std::filesystem::path> documents;
    if (config_home) {
        std::ifstream user_dirs(*config_home / "user-dirs.dirs");
        // As xdg-user-dir does: the last valid line wins.
        for (std::string line; std::getline(user_dirs, line);) {
            // With HOME unset an empty home is passed, so $HOME-relative lines are refused while
            // absolute ones still count.
            if (auto entry = documents_entry(line, home.value_or(std::filesystem::path()))) documents = entry;
        }
    }
    if (documents) return documents;
    if (home) return *home / "Documents";
    return std::nullopt;
}

std::optional<std::filesystem::path> SystemFolders::program_folder() const {
    auto program = running_program_path();
    if (!program || !program->has_parent_path()) return std::nullopt;
    return program->parent_path();
}

}  // namespace larkspire::platform
