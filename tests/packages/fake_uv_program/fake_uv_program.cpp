// The stand-in `uv.exe` of the Windows tests (tests/packages/support/fake_uv.h): copied into a
// folder as `uv.exe` beside a `uv-calls` folder, it records each call there and behaves as
// `uv-calls/behaviour` says: what it writes to its standard output and error, whether it makes the
// environment's interpreter, its exit code.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/python_paths.h"
#include "platform/windows/wide_text.h"

namespace {

namespace fs = std::filesystem;
using larkspire::platform::utf8_from_wide;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | mode) << bytes;
}

void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// "name value" lines.
std::map<std::string, unsigned long long> read_behaviour(const fs::path& path) {
    std::map<std::string, unsigned long long> settings;
    std::istringstream lines(read_file(path));
    std::string name;
    unsigned long long value = 0;
    while (lines >> name >> value) settings[name] = value;
    return settings;
}

std::vector<std::string> arguments_after_the_program() {
    int count = 0;
    wchar_t** values = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(values[i]).value_or("?"));
    LocalFree(values);
    return arguments;
}

// Every entry of the environment block, each followed by NUL (as `env -0` writes them).
std::string environment_entries() {
    std::string entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        entries += utf8_from_wide(entry).value_or("?") + '\0';
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

std::string working_folder() {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return utf8_from_wide(folder).value_or("?");
}

}  // namespace

int main() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const fs::path records = fs::path(self).parent_path() / "uv-calls";
    auto behaviour = read_behaviour(records / "behaviour");

    const std::vector<std::string> arguments = arguments_after_the_program();
    std::string recorded;
    fs::path project;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        recorded += arguments[i] + '\0';
        if (arguments[i] == "--project" && i + 1 < arguments.size()) {
            project = larkspire::platform::path_from_text(arguments[i + 1]);
        }
    }
    write_file(records / "arguments", recorded);
    write_file(records / "environment", environment_entries());
    write_file(records / "working-folder", working_folder() + "\n");
    write_file(records / "runs", "run\n", std::ios::app);

    write_all(stdout, read_file(records / "stdout-bytes"));
    const std::string zeros(64 * 1024, '\0');
    for (unsigned long long left = behaviour["zero_bytes_after_output"]; left > 0;) {
        const std::size_t piece = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
        write_all(stdout, zeros.substr(0, piece));
        left -= piece;
    }
    write_all(stderr, read_file(records / "stderr-bytes"));

    const int exit_code = static_cast<int>(behaviour["exit_code"]);
    std::error_code ignored;
    if (behaviour["create_environment"] != 0 && exit_code == 0 && !project.empty()) {
        const fs::path interpreter = larkspire::platform::venv_interpreter(project / ".venv");
        fs::create_directories(interpreter.parent_path(), ignored);
        write_file(interpreter, "");
    }
    if (behaviour["block_ready_marker"] != 0 && !project.empty()) {
        fs::create_directories(project / ".kavri-ready", ignored);
    }
    return exit_code;
}
