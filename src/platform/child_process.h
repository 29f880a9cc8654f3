// A child process without a console window, with its standard streams wired as asked.
// RAII: a child still running when its owner is destroyed is killed together with every process
// it started (its own process group on Linux, a job object on Windows).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace larkspire::platform {

enum class StreamTarget { Null, Pipe, File };

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program name
    std::filesystem::path working_folder;
    // The child's environment is the parent's, less `remove_environment`, plus `set_environment`.
    std::vector<std::pair<std::string, std::string>> set_environment;
    std::vector<std::string> remove_environment;
    // Standard input is always the null device.
    StreamTarget standard_output = StreamTarget::Null;
    StreamTarget standard_error = StreamTarget::Null;
    const OutputFile* standard_output_file = nullptr;  // with StreamTarget::File
    const OutputFile* standard_error_file = nullptr;   // with StreamTarget::File
};

// The reading end of a child's output pipe.
class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(int fd) : fd_(fd) {}
    ~PipeReader();
    PipeReader(PipeReader&& other) noexcept;
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Blocks until some bytes arrive. The count read; 0 at the end of the output; empty on failure.
    std::optional<std::size_t> read(std::span<std::byte> buffer);
    bool is_open() const { return fd_ >= 0; }
    int native_handle() const { return fd_; }

private:
    int fd_ = -1;
};

// An event that another thread can signal once and a waiter can watch beside a pipe.
class WakeEvent {
public:
    static std::optional<WakeEvent> create();
    ~WakeEvent();
    WakeEvent(WakeEvent&& other) noexcept;
    WakeEvent& operator=(WakeEvent&& other) noexcept;
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Thread-safe; signalling twice is the same as once.
    void signal();
    bool is_signalled() const;
    int native_handle() const { return fd_; }

private:
    explicit WakeEvent(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct Readiness {
    bool output = false;  // readable, at its end, or broken
    bool event = false;
};

// Waits without time limit until the pipe is readable or the event (when given) is signalled;
// reports both when both are ready. On a failed wait, reports the pipe as readable so the caller's
// next read sees the failure.
Readiness wait_for_output_or_event(const PipeReader& output, const WakeEvent* event);

struct CapturedOutput {
    std::string standard_output;
    std::string standard_error;
};

class ChildProcess {
public:
    // Empty when the program cannot be started (not found, not executable, no resources).
    static std::optional<ChildProcess> spawn(const SpawnOptions& options);

    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The pipes asked for in the options; a stream not wired as Pipe gives a closed reader.
    PipeReader& standard_output() { return standard_output_; }
    PipeReader& standard_error() { return standard_error_; }

    // Reads both pipes at the same time until both have ended, so neither can fill up and stall
    // the child. Empty when a read fails.
    std::optional<CapturedOutput> read_pipes_to_end();

    // Kills the process and its process tree (exit code 1 on Windows); does nothing once it has exited.
    void terminate();
    // Waits for the exit; the exit code, or empty when the wait fails or the child died of a signal.
    std::optional<int> wait();
    bool has_exited() const { return exited_; }
    int process_id() const { return pid_; }

private:
    ChildProcess() = default;
    int pid_ = -1;
    bool exited_ = false;
    PipeReader standard_output_;
    PipeReader standard_error_;
};

}  // namespace larkspire::platform
