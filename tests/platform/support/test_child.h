// The process tests' child program (child/test_child.cpp), which lies beside every test program
// of this folder, and a look at whether a process still runs.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app_folders.h"
#include "platform/child_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fstream>
#endif

namespace larkspire::testing {

// test_child, with the running program's extension (".exe" on Windows).
inline std::filesystem::path test_child_program() {
    const std::filesystem::path self = platform::running_program_path().value_or("");
    return self.parent_path() / ("test_child" + self.extension().string());
}

// Runs the child's commands with standard output as a pipe.
inline platform::SpawnOptions test_child(std::vector<std::string> commands) {
    platform::SpawnOptions options;
    options.program = test_child_program();
    options.arguments = std::move(commands);
    options.standard_output = platform::StreamTarget::Pipe;
    return options;
}

// The child's first line of output, read as it arrives; what came so far when the output ends.
inline std::string first_line(platform::ChildProcess& child) {
    std::string line;
    std::array<std::byte, 64> buffer;
    while (line.find('\n') == std::string::npos) {
        auto count = child.standard_output().read(buffer);
        if (!count || *count == 0) return line;
        line.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    return line.substr(0, line.find('\n'));
}

// True once the process has ended (on Linux also when only a zombie of another parent is left).
inline bool process_is_gone(int pid) {
#if defined(_WIN32)
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto state = line.substr(line.rfind(')') + 2, 1);
    return state == "Z" || state == "X";
#endif
}

}  // namespace larkspire::testing
