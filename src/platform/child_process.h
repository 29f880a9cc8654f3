// A child process without a console window, with its standard streams wired as asked.
// Its process tree is every process it starts, also one that leaves its process group or session
// or whose parent has exited (Linux: a supervisor process that is their child subreaper; Windows:
// a job object). `terminate` ends the whole tree, and so does destroying a child still running.
// What a child that exits by itself left running is ended too (Linux: before the child counts as
// exited; Windows: when the child is dropped).
// Every handle we open is close-on-exec, so no pipe end leaks into a child.
// Thread: a `ChildProcess` and its readers belong to one thread at a time; only `WakeEvent::signal`
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // Held also by the child's side for as long as its process tree lives, past this process's
    // end, and never handed to the program itself (Linux: the supervisor keeps a copy; Windows: the
    // tree ends with this process, so the caller's own lock is enough).
    const FileLock* held_lock = nullptr;
};

// The reading end of a child's output pipe; owns its handle (Linux: a file descriptor; Windows: the
// reader's record of its overlapped pipe and the read a wait has started).
class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(std::intptr_t handle) : handle_(handle) {}
    ~PipeReader();
    PipeReader(PipeReader&& other) noexcept;
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Blocks until some bytes arrive; an interrupted read is repeated. The count read; 0 at the end
    // of the output; empty on failure or when the reader is closed.
    [[nodiscard]] std::optional<std::size_t> read(std::span<std::byte> buffer);
    bool is_open() const { return handle_ >= 0; }
    std::intptr_t native_handle() const { return handle_; }
    // How many bytes the pipe holds before its writer must wait; 0 when not known.
    [[nodiscard]] std::size_t capacity() const;

private:
    std::intptr_t handle_ = -1;
};

// An event that another thread can signal once and a waiter can watch beside a pipe.
class WakeEvent {
public:
    // Empty when the system has no handle left.
    [[nodiscard]] static std::optional<WakeEvent> create();
    ~WakeEvent();
    WakeEvent(WakeEvent&& other) noexcept;
    WakeEvent& operator=(WakeEvent&& other) noexcept;
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Thread-safe; signalling twice is the same as once.
    void signal();
    bool is_signalled() const;
    std::intptr_t native_handle() const { return handle_; }

private:
    explicit WakeEvent(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

struct Readiness {
    bool output = false;  // readable, at its end, or broken
    bool event = false;
    bool exited = false;  // the child has exited (not yet waited for)
};

class ChildProcess;

// Waits without time limit until the pipe is readable, the event (when given) is signalled or the
// child (when given) has exited; reports each that is ready. On a failed wait, or for a closed
// reader, reports the pipe as readable so the caller's next read sees the failure.
[[nodiscard]] Readiness wait_for_output_or_event(const PipeReader& output, const WakeEvent* event,
                                                 const ChildProcess* exit_of = nullptr);

// Waits without time limit until the child has exited or the event (when given) is signalled.
// A child already waited for, or a failed wait, reports `exited`.
[[nodiscard]] Readiness wait_for_exit_or_event(const ChildProcess& child, const WakeEvent* event);

struct CapturedOutput {
    std::string standard_output;
    std::string standard_error;
};

class ChildProcess {
public:
    // Empty when the program cannot be started (not found, not executable, working folder missing,
    // no resources, a File target without its file, a name or text the system cannot carry).
    // A program without a folder part is looked up in the folders of `PATH`.
    [[nodiscard]] static std::optional<ChildProcess> spawn(const SpawnOptions& options);

    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The pipes asked for in the options; a stream not wired as Pipe gives a closed reader.
    PipeReader& standard_output() { return standard_output_; }
    PipeReader& standard_error() { return standard_error_; }

    // Reads both pipes at the same time until both have ended, so neither can fill up and stall
    // the child; a pipe not asked for counts as ended. Closes the readers. Empty when a read fails.
    [[nodiscard]] std::optional<CapturedOutput> read_pipes_to_end();

    // Kills every process of the tree (exit code 1 on Windows) without waiting; the child counts as
    // exited once the whole tree is gone. Does nothing once the child has exited by itself (what it
    // left running is ended as above). Any thread that owns the child.
    void terminate();
    // Waits for the exit; the exit code, or empty when the wait fails or the child died of a signal.
    // After the first call the process is gone: later calls answer empty.
    std::optional<int> wait();
    bool has_exited() const { return exited_; }
    // False once the child has exited (Linux: and the rest of its tree has gone), also before
    // `wait`; neither waits nor reaps.
    [[nodiscard]] bool is_running() const;
    // The id of the process `wait` waits for (on Linux the supervisor, which the program runs under).
    int process_id() const { return pid_; }
    // A handle that becomes ready once the child has exited (a pidfd on Linux, the process handle on
    // Windows); for `wait_for_exit_or_event` and `wait_for_output_or_event`.
    std::intptr_t exit_handle() const { return exit_handle_; }

private:
    ChildProcess() = default;
    void kill_and_reap();

    int pid_ = -1;
    bool exited_ = false;
    std::intptr_t requests_ = -1;  // Linux: the channel to the supervisor
    std::intptr_t exit_handle_ = -1;
    std::intptr_t job_handle_ = -1;  // Windows: the job object of the process and all it starts
    PipeReader standard_output_;
    PipeReader standard_error_;
};

}  // namespace larkspire::platform
