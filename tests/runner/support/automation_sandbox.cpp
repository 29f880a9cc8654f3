/*
 * Builds a throwaway install tree for run tests under a scratch folder: data, Documents and
 * program folders, a package folder per slug and version, and per-run and output paths. install
 * places an interpreter at the environment path that venv_python reports for the package and
 * writes the entry script under the package folder. args builds RunArgs for the same slug and
 * version, so a test calls install before running with those args. read_file and write_file move
 * text byte for byte and throw on failure.
 */
#include "runner/support/automation_sandbox.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/support/test_child.h"
#include "runner/run.h"

namespace larkspire::testing {

// Checks the two fixed locations in order and returns the first regular file; the error_code
// overload of is_regular_file keeps a missing or unreadable path from throwing.
std::filesystem::path system_python() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(candidate, ignored)) return candidate;
    }
    return {};
}

// folders is built from scratch.path(), which works only because scratch is declared before
// folders in the class and members are initialized in declaration order.
AutomationSandbox::AutomationSandbox() : folders(default_folders(scratch.path())) {}

platform::FixedFolders AutomationSandbox::default_folders(const std::filesystem::path& root) {
    platform::FixedFolders folders;
    folders.app_data = root / "data" / "ch.example.larkspire";
    folders.documents = root / "Documents";
    folders.program = root / "program";
    return folders;
}

// For the default folders this is <root>/data/ch.example.larkspire/packages/demo-automation/1.0.0;
// app_data is dereferenced without a check, relying on default_folders having set it.
std::filesystem::path AutomationSandbox::package_folder() const {
    return *folders.app_data / "packages" / slug / version;
}

std::filesystem::path AutomationSandbox::run_folder(std::string_view run_id) const {
    return *folders.app_data / "runs" / run_id;
}

std::filesystem::path AutomationSandbox::output_folder() const { return *folders.documents / "Larkspire" / slug; }

void AutomationSandbox::install(std::string_view script, std::string_view entry) const {
    const std::filesystem::path interpreter = runner::venv_python(package_folder());
    std::filesystem::create_directories(interpreter.parent_path());
    std::error_code ignored;
    // An earlier install may have left an interpreter in place; removing it first matters because
    // create_symlink and a plain copy_file both fail when the target exists, and a missing file is
    // ignored through the error_code.
    std::filesystem::remove(interpreter, ignored);
#if defined(_WIN32)
    // No Python under Wine: the test child program stands in and reads the script's commands.
    std::filesystem::copy_file(test_child_program(), interpreter);
#else
    const std::filesystem::path python = system_python();
    // Without a system python3 there is nothing to link to, so install throws rather than leave a
    // package with no interpreter.
    if (python.empty()) throw std::runtime_error("no system python3");
    std::filesystem::create_symlink(python, interpreter);
#endif
    const std::filesystem::path script_file = package_folder() / entry;
    // entry may name subfolders such as src/main.py, so the script's own parent folder is created,
    // not only the package folder.
    std::filesystem::create_directories(script_file.parent_path());
    write_file(script_file, script);
}

runner::RunArgs AutomationSandbox::args(std::string run_id, std::string entry) const {
    // slug and version come from the sandbox so the run resolves to the package that install
    // created; inputs and config are empty objects and the trigger is manual.
    return runner::RunArgs{
        .run_id = std::move(run_id),
        .slug = slug,
        .version = version,
        .entry = std::move(entry),
        .trigger = "manual",
        .inputs = nlohmann::json::object(),
        .config = nlohmann::json::object(),
    };
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Reads the whole stream in binary, so the text comes back byte for byte with no newline
    // translation.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The stream state is checked only after the write, so a failure to open and a failure to
    // write both end in this throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace larkspire::testing
