/*
 * Builds a fake `uv` program in a folder and reads back what its last run left behind. The
 * constructor first writes the wanted output bytes into the `uv-calls` records folder. On Linux it
 * then writes a shell script that records its arguments, environment, working folder and a run
 * line there before replaying those bytes. On Windows it writes a settings file and copies a
 * prebuilt helper program instead. The reading methods only parse those record files, so they show
 * data only after the program has been run, and only from its most recent run.
 */
#include "fake_uv.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/app_folders.h"
#include "platform/path_text.h"
#include "platform/python_paths.h"

namespace larkspire::testing {

namespace {

// Throws when the open or any write failed, since the stream's state is checked only after
// writing.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A record file that does not exist yet (the program never ran) reads as empty, so run_count
    // gives 0 and arguments an empty list rather than throwing.
    if (!file) return {};
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Keeps only parts ended by a NUL, so "sync\0--project\0" gives {"sync", "--project"}, "a\0b"
// gives {"a"}, and "\0\0" gives two empty strings; empty text gives none.
std::vector<std::string> split_at_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) break;
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

#if !defined(_WIN32)
// Single-quoted for the shell.
std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    // Each single quote becomes '\'' (close, escaped quote, reopen), so the path a'b becomes
    // 'a'\''b'.
    for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

#endif

}  // namespace

#if defined(_WIN32)
FakeUv::FakeUv(const std::filesystem::path& folder, const FakeUvBehaviour& behaviour)
    : program_(folder / platform::uv_program_name()), records_(folder / "uv-calls") {
    // kill_itself is refused here because the helper program cannot end itself by SIGKILL.
    if (behaviour.kill_itself) throw std::invalid_argument("a Windows program ends by no signal");
    std::filesystem::create_directories(records_);
    write_file(records_ / "stdout-bytes", behaviour.standard_output);
    write_file(records_ / "stderr-bytes", behaviour.standard_error);
    // One "name value" line per setting; the bools stream as 0 or 1, since no boolalpha is set.
    std::ostringstream settings;
    settings << "exit_code " << behaviour.exit_code << "\n"
             << "zero_bytes_after_output " << behaviour.zero_bytes_after_output << "\n"
             << "create_environment " << behaviour.create_environment << "\n"
             << "block_ready_marker " << behaviour.block_ready_marker << "\n";
    write_file(records_ / "behaviour", settings.str());
    // The helper is looked up beside the running test program and replaces any earlier copy at
    // program_.
    const auto tests = platform::running_program_path();
    if (!tests) throw std::runtime_error("the test program's own path is unknown");
    std::filesystem::copy_file(tests->parent_path() / "fake_uv_program.exe", program_,
                               std::filesystem::copy_options::overwrite_existing);
}

// Text in place of the program, so starting it fails while the file still exists.
void FakeUv::make_unstartable() const { write_file(program_, "not a program\r\n"); }
#else
FakeUv::FakeUv(const std::filesystem::path& folder, const FakeUvBehaviour& behaviour)
    : program_(folder / platform::uv_program_name()), records_(folder / "uv-calls") {
    std::filesystem::create_directories(records_);
    write_file(records_ / "stdout-bytes", behaviour.standard_output);
    write_file(records_ / "stderr-bytes", behaviour.standard_error);
    // Quoted once into a shell variable, so the later lines can use "$records".
    const std::string records = quoted(records_);

    std::ostringstream script;
    // printf '%s\0' and env -0 both write NUL-terminated entries, which split_at_nul parses back.
    // The environment is recorded before PATH is reset, so it is the one the caller passed. Both
    // use >, so only the last run remains, while runs gets one line appended per run. The loop
    // keeps the argument after the last --project. Output order is stdout bytes, then the zero
    // bytes, then stderr.
    script << "#!/bin/sh\n"
           << "records=" << records << "\n"
           << "printf '%s\\0' \"$@\" > \"$records/arguments\"\n"
           << "/usr/bin/env -0 > \"$records/environment\"\n"
           // Tests often narrow PATH to keep other tools out; the script's own tools are the system's.
           << "PATH=/usr/bin:/bin\n"
           << "pwd -P > \"$records/working-folder\"\n"
           << "echo run >> \"$records/runs\"\n"
           << "project=\nprevious=\n"
           << "for argument in \"$@\"; do\n"
           << "  if [ \"$previous\" = --project ]; then project=\"$argument\"; fi\n"
           << "  previous=\"$argument\"\n"
           << "done\n"
           << "cat \"$records/stdout-bytes\"\n"
           << "head -c " << behaviour.zero_bytes_after_output << " /dev/zero\n"
           << "cat \"$records/stderr-bytes\" >&2\n";
    // system_python3 runs now, in the test process, and throws when no python3 is found; the link
    // is written only for a zero exit code.
    if (behaviour.create_environment && behaviour.exit_code == 0) {
        script << "mkdir -p \"$project/.venv/bin\" && ln -sf " << quoted(system_python3())
               << " \"$project/.venv/bin/python\"\n";
    }
    // Made whatever the exit code is.
    if (behaviour.block_ready_marker) script << "mkdir -p \"$project/.kavri-ready\"\n";
    // Placed after the output and before the exit line, so that exit line is never reached.
    if (behaviour.kill_itself) script << "kill -9 $$\n";
    script << "exit " << behaviour.exit_code << "\n";
    write_file(program_, script.str());
    // Permissions 0755, so any user can run the script.
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
}

void FakeUv::make_unstartable() const {
    // Leaves 0600 with no execute bit anywhere, so starting it fails with a permission error.
    std::filesystem::permissions(program_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

int FakeUv::run_count() const {
    const std::string runs = read_file(records_ / "runs");
    // Each run appended one "run\n", so three runs give 3.
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
}

std::vector<std::string> FakeUv::arguments() const { return split_at_nul(read_file(records_ / "arguments")); }

std::map<std::string, std::string> FakeUv::environment() const {
    std::map<std::string, std::string> variables;
    for (const auto& entry : split_at_nul(read_file(records_ / "environment"))) {
        const std::size_t equals = entry.find('=');
        // Entries without '=' are skipped; the split is at the first '=', so "A=b=c" maps A to
        // "b=c", and a repeated name keeps its last value.
        if (equals == std::string::npos) continue;
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return variables;
}

std::filesystem::path FakeUv::working_folder() const {
    std::string folder = read_file(records_ / "working-folder");
    // pwd ends its output with a newline; only that one is removed.
    if (!folder.empty() && folder.back() == '\n') folder.pop_back();
    return platform::path_from_text(folder);
}

#if !defined(_WIN32)
std::filesystem::path system_python3() {
    const char* path = std::getenv("PATH");
    // /usr/bin and /bin are searched after PATH; an unset PATH gives ":/usr/bin:/bin", whose
    // leading empty entry is the current folder.
    std::istringstream folders(std::string(path != nullptr ? path : "") + ":/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / "python3";
        std::error_code error;
        // is_regular_file follows links, and canonical resolves them, so a link on PATH yields its
        // real target.
        if (std::filesystem::is_regular_file(candidate, error)) return std::filesystem::canonical(candidate, error);
    }
    throw std::runtime_error("python3 not found on PATH");
}

#endif

}  // namespace larkspire::testing
