/*
 * Drives the desktop around the program under test through outside tools and /proc. It finds and
 * answers a native file dialog with xdotool, captures the whole display with ImageMagick's import,
 * and lists processes by command line and, optionally, by one environment entry. Every tool call
 * goes through output_of, and a result that holds a value is read as success. answer_file_dialog
 * returns nullopt when the dialog took the path, or a message saying which step failed.
 */
#include "desktop_session.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace larkspire::testing {

using namespace std::chrono_literals;

namespace {

// A path under the road's home is typed from "~/": the location field's completion then never
// offers the temporary folders of other tests beside the home, which can take the typed keys.
std::string typed_path(const std::filesystem::path& path) {
    // An unset or empty HOME leaves the path unchanged.
    const char* home = std::getenv("HOME");
    const std::string text = path.string();
    if (home == nullptr || *home == '\0') return text;
    const std::string prefix = std::string(home) + "/";
    // With HOME /w/home, /w/home/Documents/a.txt becomes "~/Documents/a.txt". The prefix includes
    // the slash, so /w/homeX/a.txt stays absolute.
    return text.starts_with(prefix) ? "~/" + text.substr(prefix.size()) : text;
}

}  // namespace

std::optional<std::string> answer_file_dialog(const std::string& title, const std::filesystem::path& path) {
    const std::vector<std::string> search = {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"};
    std::string window;
    // Up to 300 tries 100 ms apart (about 30 s). Only the first window id from the output is kept.
    for (int attempt = 0; attempt < 300 && window.empty(); ++attempt) {
        if (auto found = output_of(search)) window = found->substr(0, found->find('\n'));
        if (window.empty()) std::this_thread::sleep_for(100ms);
    }
    if (window.empty()) return "no file dialog titled \"" + title + "\" showed within 30 s";
    // A busy machine may drop keys or let the location field's completion land late: type again
    // until the dialog takes the path.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Focus is taken again on each attempt, in case something took it during the previous one.
        if (!output_of({"xdotool", "windowfocus", "--sync", window}))
            return std::string("the dialog cannot take the focus");
        std::this_thread::sleep_for(500ms);
        // Control+L opens the location field with its text selected; the path and Enter choose it.
        if (!output_of({"xdotool", "key", "--clearmodifiers", "ctrl+l"})) return std::string("xdotool cannot type");
        std::this_thread::sleep_for(200ms);
        if (!output_of({"xdotool", "type", "--delay", "20", typed_path(path)}))
            return std::string("xdotool cannot type");
        std::this_thread::sleep_for(500ms);
        if (!output_of({"xdotool", "key", "Return"})) return std::string("xdotool cannot type");
        // After Enter, the road polls up to 100 times at 100 ms for the window to vanish. A failed
        // or empty search counts as closed, so each of the three attempts waits up to about 10 s.
        for (int wait = 0; wait < 100; ++wait) {
            auto still = output_of(search);
            if (!still || still->empty()) return std::nullopt;
            std::this_thread::sleep_for(100ms);
        }
    }
    return "the file dialog did not close after choosing " + path.string();
}

bool screenshot_display(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    // Captures the whole root window; success means the import command succeeded.
    return output_of({"import", "-window", "root", file.string()}).has_value();
}

std::vector<int> processes_with(const std::string& text, const std::string& variable) {
    std::vector<int> found;
    const int self = static_cast<int>(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes. This process is skipped so that its own
        // command line never matches.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (pid == self) continue;
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // cmdline holds the arguments separated by NUL bytes, so the text may match inside one
        // argument or across them.
        if (command.find(text) == std::string::npos) continue;
        if (!variable.empty()) {
            std::ifstream environment_file(entry.path() / "environ", std::ios::binary);
            std::string environment((std::istreambuf_iterator<char>(environment_file)),
                                    std::istreambuf_iterator<char>());
            // The variable must match one whole environment entry: either preceded by a NUL or at
            // the very start, and always followed by a NUL. So "A=1" does not match the entry
            // "A=12".
            if (environment.find(std::string(1, '\0') + variable + '\0') == std::string::npos &&
                environment.rfind(variable + '\0', 0) != 0)
                continue;
        }
        found.push_back(pid);
    }
    return found;
}

}  // namespace larkspire::testing
