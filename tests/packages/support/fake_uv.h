// A stand-in for the `uv` tool, written from what the installation relies on: it is started with
// `sync ... --project <folder>`, exits with a code, may write to its standard output and error, and
// on success leaves the environment's interpreter in `<folder>/.venv`. Linux: a shell script `uv`
// whose `.venv/bin/python` links to the system's python3. Windows: a copy of the program
// `fake_uv_program.exe` (built beside the tests) named `uv.exe`, which reads its behaviour from
// `uv-calls/behaviour` and leaves an empty `.venv\Scripts\python.exe`.
// Each call is recorded in `<folder of the program>/uv-calls/`. For tests only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace larkspire::testing {

struct FakeUvBehaviour {
    int exit_code = 0;
    std::string standard_output{};              // bytes written to standard output
    std::uint64_t zero_bytes_after_output = 0;  // then this many zero bytes on standard output
    std::string standard_error{};               // bytes written to standard error
    bool create_environment = true;             // link <project>/.venv/bin/python to python3
    bool kill_itself = false;                   // end by SIGKILL after writing its output (Linux only)
    bool block_ready_marker = false;            // make <project>/.kavri-ready a folder: no marker can be written
};

class FakeUv {
public:
    // Writes the program named `uv` (Windows: `uv.exe`) into `folder` (created if needed).
    explicit FakeUv(const std::filesystem::path& folder, const FakeUvBehaviour& behaviour = {});

    const std::filesystem::path& program() const { return program_; }
    // Leaves the file in place but makes it something the system cannot start (Linux: no execute
    // permission; Windows: no program in it).
    void make_unstartable() const;
    int run_count() const;
    // Of the last call: its arguments after the program name, its environment, its working folder.
    std::vector<std::string> arguments() const;
    std::map<std::string, std::string> environment() const;
    std::filesystem::path working_folder() const;

private:
    std::filesystem::path program_;
    std::filesystem::path records_;
};

#if !defined(_WIN32)
// The system's python3 found on PATH (or in /usr/bin, /bin), links resolved.
std::filesystem::path system_python3();
#endif

}  // namespace larkspire::testing
