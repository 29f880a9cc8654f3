// A scratch world for runs: data and Documents folders, and installed packages whose environment
// interpreter is a link to the system's python3 (Windows: a copy of the test child program) and
// whose entry script the test writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app_folders.h"
#include "runner/run_args.h"
#include "testing/scratch_folder.h"

namespace larkspire::testing {

// The system's own python3 (not a version manager's shim), or empty when there is none.
[[nodiscard]] std::filesystem::path system_python();

class AutomationSandbox {
public:
    AutomationSandbox();
    // <root>/data/<app id> and <root>/Documents.
    [[nodiscard]] static platform::FixedFolders default_folders(const std::filesystem::path& root);

    ScratchFolder scratch;
    platform::FixedFolders folders;
    std::string slug = "demo-automation";
    std::string version = "1.0.0";

    [[nodiscard]] std::filesystem::path package_folder() const;
    [[nodiscard]] std::filesystem::path run_folder(std::string_view run_id) const;
    [[nodiscard]] std::filesystem::path output_folder() const;

    // Makes the package folder with its environment's interpreter and writes `script` at `entry` (a
    // path relative to the package folder, "/"-separated).
    void install(std::string_view script, std::string_view entry = "main.py") const;

    // Arguments for a run of the installed package.
    [[nodiscard]] runner::RunArgs args(std::string run_id = "run-1", std::string entry = "main.py") const;
};

[[nodiscard]] std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace larkspire::testing
