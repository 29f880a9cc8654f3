// The child program of the process tests, built for each platform, so the same cases run where
// no shell or Python exists (under Wine). Its arguments are commands, run in order:
//   line TEXT        TEXT and a line feed on standard output
//   err TEXT         TEXT and a line feed on standard error
//   args REST...     every further argument followed by "|" on standard output; ends the commands
//   environment      every variable of its environment block as it is stored, one a line
//   cwd              the working folder
//   self             the full path of its own program file
//   file-of NAME     the content of the file that the variable NAME names, and a line feed
//   stdin            the number of bytes on standard input
//   flood-out N      N bytes "o" on standard output (flood-err: "e" on standard error)
//   spawn-sleeper    starts "sleep" as a child of its own that shares its standard output, and
//                    prints that child's process id
//   sleep            waits for ever
//   exit N           ends with exit code N
//   fail-fast        the program's fatal stop
// A first argument that is no command names a file of commands, one a line, words split at blanks
// (so the program can stand in for an automation's interpreter, which is handed its script).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/app_folders.h"
#include "platform/fail_fast.h"
#include "platform/path_text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/windows/wide_text.h"
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using Words = std::vector<std::string>;

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

#if defined(_WIN32)
Words arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    Words words;
    for (int i = 1; i < count; ++i) words.push_back(larkspire::platform::utf8_from_wide(wide[i]).value_or("?"));
    LocalFree(wide);
    return words;
}

std::string environment_lines() {
    std::string lines;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        lines += larkspire::platform::utf8_from_wide(entry).value_or("?") + "\n";
    }
    FreeEnvironmentStringsW(block);
    return lines;
}

std::string working_folder() {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return larkspire::platform::utf8_from_wide(folder).value_or("?");
}

void sleep_for_ever() {
    for (;;) Sleep(INFINITE);
}

// The same program with "sleep", inheriting this process's standard handles.
unsigned long spawn_sleeper() {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command_line = L"\"" + std::wstring(program) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
        std::exit(90);
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}
#else
Words arguments(int count, char** values) { return Words(values + 1, values + count); }

std::string environment_lines() {
    std::string lines;
    for (char** entry = environ; *entry != nullptr; ++entry) lines += std::string(*entry) + "\n";
    return lines;
}

std::string working_folder() { return std::filesystem::current_path().string(); }

void sleep_for_ever() {
    for (;;) ::pause();
}

unsigned long spawn_sleeper() {
    char self[] = "/proc/self/exe";
    char sleep[] = "sleep";
    char* argv[] = {self, sleep, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) std::exit(90);
    return static_cast<unsigned long>(pid);
}
#endif

std::string standard_input_size() {
    std::size_t total = 0;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) total += got;
    return std::to_string(total);
}

Words script_commands(const std::string& script) {
    std::ifstream file(script, std::ios::binary);
    if (!file) std::exit(91);
    Words words;
    for (std::string line; std::getline(file, line);) {
        std::istringstream parts(line);
        for (std::string word; parts >> word;) words.push_back(word);
    }
    return words;
}

int run(const Words& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& command = words[i];
        auto next = [&]() -> const std::string& {
            if (i + 1 >= words.size()) std::exit(92);
            return words[++i];
        };
        if (command == "line") {
            write(stdout, next() + "\n");
        } else if (command == "err") {
            write(stderr, next() + "\n");
        } else if (command == "args") {
            std::string joined;
            while (i + 1 < words.size()) joined += words[++i] + "|";
            write(stdout, joined);
        } else if (command == "environment") {
            write(stdout, environment_lines());
        } else if (command == "file-of") {
            const char* path = std::getenv(next().c_str());
            std::ifstream file(path == nullptr ? "" : path, std::ios::binary);
            write(stdout, std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()) + "\n");
        } else if (command == "cwd") {
            write(stdout, working_folder() + "\n");
        } else if (command == "self") {
            const auto self = larkspire::platform::running_program_path();
            write(stdout, (self ? larkspire::platform::path_text(*self) : "?") + "\n");
        } else if (command == "stdin") {
            write(stdout, standard_input_size() + "\n");
        } else if (command == "flood-out" || command == "flood-err") {
            const bool out = command == "flood-out";
            write(out ? stdout : stderr, std::string(std::stoul(next()), out ? 'o' : 'e'));
        } else if (command == "spawn-sleeper") {
            write(stdout, std::to_string(spawn_sleeper()) + "\n");
        } else if (command == "sleep") {
            sleep_for_ever();
        } else if (command == "exit") {
            return std::stoi(next());
        } else if (command == "fail-fast") {
            larkspire::platform::fail_fast();
        } else if (i == 0) {
            return run(script_commands(command));
        } else {
            return 93;
        }
    }
    return 0;
}

}  // namespace

int main(int count, char** values) {
#if defined(_WIN32)
    // Bytes as they are: no CR added before a line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return run(arguments(count, values));
}
