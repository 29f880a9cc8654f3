// The stand-in release installer (installer/test_installer.cpp), built beside every test program:
// placed where a download would lie, it records how it was started beside itself.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_folders.h"

namespace larkspire::testing {

struct InstallerRecord {
    std::string working_folder;
    std::vector<std::string> arguments;  // the first is the program as the command line names it
    DWORD process_id = 0;
};

inline std::filesystem::path installer_record_of(const std::filesystem::path& installer) {
    return installer.parent_path() / "installer-record.txt";
}

// Copies the stand-in installer to `destination`.
inline bool place_test_installer(const std::filesystem::path& destination) {
    const auto self = platform::running_program_path();
    std::error_code error;
    return self && std::filesystem::copy_file(self->parent_path() / "test_installer.exe", destination, error);
}

// The record at `path` once it can be read whole; none before.
inline std::optional<InstallerRecord> read_installer_record(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string pid;
    InstallerRecord record;
    if (!std::getline(file, pid) || pid.empty() || !std::getline(file, record.working_folder)) return std::nullopt;
    for (std::string line; std::getline(file, line);) record.arguments.push_back(line);
    record.process_id = static_cast<DWORD>(std::stoul(pid));
    return record;
}

// What the installer at `installer` recorded, once it has written it and ended (so its folder can
// go); none when nothing readable came within 30 seconds. The record is looked at until it reads
// whole: under Wine a just renamed file was once seen before its content could be read.
inline std::optional<InstallerRecord> wait_for_installer_record(const std::filesystem::path& installer) {
    const auto path = installer_record_of(installer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<InstallerRecord> record;
    while (!(record = read_installer_record(path))) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, record->process_id)) {
        WaitForSingleObject(process, 30000);
        CloseHandle(process);
    }
    return record;
}

}  // namespace larkspire::testing
