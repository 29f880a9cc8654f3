// The environment tests' program folder, package folder and PATH (environment_test.cpp, and
// environment_linux_test.cpp for what needs signals or the process's peak memory).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/app_folders.h"
#include "platform/path_text.h"
#include "platform/support/scoped_environment.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::testing {

// A program folder, a package folder with a little unpacked content, and a PATH holding only an
// empty folder, so no real tool of the machine can be started by accident.
class SyncEnvironment : public ::testing::Test {
protected:
    testing::ScratchFolder scratch;
    std::filesystem::path program_folder = scratch / "program";
    std::filesystem::path path_folder = scratch / "on-path";
    std::filesystem::path package = scratch / "data" / "packages" / "pdf-merge" / "1.4.0";
    platform::FixedFolders folders;
    ScopedEnvironment path{"PATH", platform::path_text(scratch / "on-path")};

    void SetUp() override {
        std::filesystem::create_directories(program_folder);
        std::filesystem::create_directories(path_folder);
        std::filesystem::create_directories(package);
        write_file(package / "pyproject.toml", "[project]\nname = \"pdf-merge\"\n");
        folders.program = program_folder;
    }

    static void write_file(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Every file below the package folder, with its content.
    std::vector<std::string> contents_of_package() const {
        std::vector<std::string> contents;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(package)) {
            if (entry.is_regular_file()) contents.push_back(read_text(entry.path()));
        }
        return contents;
    }
};

}  // namespace larkspire::testing
