// The archive tests' package folder and the helpers they share (archive_test.cpp, and
// archive_linux_test.cpp for what needs links, a FIFO, file modes or the zip tool).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_message.h"
#include "packages/archive.h"
#include "testing/scratch_folder.h"

namespace larkspire::testing {

inline std::string mixed_text(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += "row " + std::to_string(i * 2654435761u % 99991) + ";";
    text.resize(size);
    return text;
}

// Every path below `root`, relative to it; links are listed, never followed.
inline std::set<std::string> listing(const std::filesystem::path& root) {
    std::set<std::string> paths;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        paths.insert(std::filesystem::relative(it->path(), root).generic_string());
    return paths;
}

// The package folder sits two levels down in a scratch folder, so that anything written beside it,
// or above it, shows up in the scratch folder's listing.
class Extraction : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(package_folder); }

    // What the scratch folder holds outside the package folder.
    std::set<std::string> outside_package() const {
        std::set<std::string> paths;
        for (const auto& path : listing(scratch.path()))
            if (!path.starts_with("data/pkg/")) paths.insert(path);
        return paths;
    }
    std::set<std::string> expected_outside() const { return {"data", "data/pkg"}; }

    static void write_file(const std::filesystem::path& path, std::string_view content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    Result<void> extract(const std::vector<std::byte>& archive) const {
        return packages::extract_package(archive, package_folder);
    }

    ScratchFolder scratch;
    std::filesystem::path package_folder = scratch / "data" / "pkg";
};

}  // namespace larkspire::testing
