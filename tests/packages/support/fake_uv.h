// A stand-in for the `uv` tool, written from what the installation relies on: it is started with
// `sync ... --project <folder>`, exits with a code, may write to its standard output and error, and
// on success leaves `<folder>/.venv/bin/python` (here a link to the system's python3).
// Each call is recorded in `<folder of the script>/uv-calls/`. For tests only.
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
    bool kill_itself = false;                   // end by SIGKILL after writing its output
    bool block_ready_marker = false;            // make <project>/.kavri-ready a folder: no marker can be written
};

class FakeUv {
public:
    // Writes an executable script named `uv` into `folder` (created if needed).
    explicit FakeUv(const std::filesystem::path& folder, const FakeUvBehaviour& behaviour = {});

    const std::filesystem::path& program() const { return program_; }
    int run_count() const;
    // Of the last call: its arguments after the program name, its environment, its working folder.
    std::vector<std::string> arguments() const;
    std::map<std::string, std::string> environment() const;
    std::filesystem::path working_folder() const;

private:
    std::filesystem::path program_;
    std::filesystem::path records_;
};

// The system's python3 found on PATH (or in /usr/bin, /bin), links resolved.
std::filesystem::path system_python3();

}  // namespace larkspire::testing
