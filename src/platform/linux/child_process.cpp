/*
 * Starts a program on Linux and lets the caller capture its output, wait for it or end it. spawn
 * checks that no argument, environment entry or folder holds a NUL byte, builds the child's
 * environment, points standard input at /dev/null and each output at /dev/null, a caller's
 * OutputFile or a new pipe, then hands everything to start_supervised and opens a pidfd on the
 * process it returns. PipeReader and WakeEvent wrap descriptors that the wait functions poll
 * together with that pidfd. terminate sends a one-byte request over `requests_`, wait reaps with
 * waitpid, and destruction or move-assignment ends and reaps a child not yet waited for.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/process_supervisor.h"
#include "platform/linux/unique_fd.h"

// The process's environment, which child_environment copies from.
extern char** environ;

namespace larkspire::platform {
namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Resets to -1 so a second call, as from a destructor after a move, closes nothing.
void close_handle(std::intptr_t& handle) {
    if (handle >= 0) ::close(fd_of(handle));
    handle = -1;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// An entry without '=' counts wholly as a name.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The parent's environment less the removed names, plus the set ones (a later setting of the same
// name wins). Empty when a name or value cannot be carried in an environment block.
std::optional<std::vector<std::string>> child_environment(const SpawnOptions& options) {
    for (const auto& [name, value] : options.set_environment) {
        // A '=' in a name or any NUL would be misread in the NAME=value text the child receives,
        // so the whole spawn is refused instead.
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
            return std::nullopt;
        }
    }
    auto is_set = [&](std::string_view name) {
        for (const auto& setting : options.set_environment) {
            if (setting.first == name) return true;
        }
        return false;
    };
    auto is_removed = [&](std::string_view name) {
        for (const auto& removed : options.remove_environment) {
            if (removed == name) return true;
        }
        return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Inherited entries that are set again are dropped here, so each name appears only once in
        // the block.
        if (is_set(name_of(text)) || is_removed(name_of(text))) continue;
        entries.emplace_back(text);
    }
    const auto& settings = options.set_environment;
    // Only the last setting of a name is kept, at its own place: A=1, B=2, A=3 adds B=2 and then
    // A=3.
    for (std::size_t i = 0; i < settings.size(); ++i) {
        bool set_again_later = false;
        for (std::size_t j = i + 1; j < settings.size(); ++j) {
            if (settings[j].first == settings[i].first) set_again_later = true;
        }
        if (!set_again_later) entries.push_back(settings[i].first + "=" + settings[i].second);
    }
    return entries;
}

// The pointers point into `texts`, which must stay alive and unresized until the exec has used
// them.
std::vector<char*> null_terminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

constexpr int output_pipe_capacity = 1 << 20;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::optional<Pipe> make_pipe() {
    int ends[2];
    // Both ends are close-on-exec, so no exec passes on a stray copy; a leftover write end
    // elsewhere would keep the reader from ever seeing end of file.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// The descriptor that becomes one output stream of the child; a pipe's reading end goes to
// `reader`. `owned` keeps what was opened here until the child has been started.
int output_target(StreamTarget kind, const OutputFile* file, PipeReader& reader, UniqueFd& owned) {
    switch (kind) {
        case StreamTarget::Null:
            owned = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
            return owned.get();
        case StreamTarget::File:
            // The caller keeps owning the file; its descriptor is only lent for the start.
            if (file == nullptr || file->native_handle() < 0) return -1;
            return fd_of(file->native_handle());
        case StreamTarget::Pipe: {
            auto pipe = make_pipe();
            if (!pipe) return -1;
            // Room for a fast writer to run ahead while the reader handles what it has: the reader
            // then wakes for a few large reads instead of one per block written. The system's
            // limit may refuse it, which only costs speed.
            (void)::fcntl(pipe->read_end.get(), F_SETPIPE_SZ, output_pipe_capacity);
            reader = PipeReader(pipe->read_end.release());
            // This process's copy of the write end is closed when spawn returns, so the reader
            // sees end of file once the child's copies are closed too.
            owned = std::move(pipe->write_end);
            return owned.get();
        }
    }
    return -1;
}

// The paths an exec tries for `program`: itself when it names a folder, else each folder of
// `PATH` in order (an empty entry is the current folder), as execvp does.
std::vector<std::string> exec_candidates(const std::string& program) {
    // A program containing '/', like ./tool or /usr/bin/tool, is tried as given, with no PATH
    // search.
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    // Used only when PATH is unset; an empty PATH yields the single candidate ./program.
    const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    for (;;) {
        // PATH "/a::/b" with program x gives /a/x, ./x and /b/x; a trailing ':' adds ./x last.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, end - start);
        candidates.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + program);
        if (end == folders.size()) break;
        start = end + 1;
    }
    return candidates;
}

}  // namespace

PipeReader::~PipeReader() { close_handle(handle_); }

PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

// Retries reads cut short by a signal; 0 means end of file, empty means closed or failed.
std::optional<std::size_t> PipeReader::read(std::span<std::byte> buffer) {
    if (handle_ < 0) return std::nullopt;
    for (;;) {
        ssize_t count = ::read(fd_of(handle_), buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::nullopt;
    }
}

std::size_t PipeReader::capacity() const {
    if (handle_ < 0) return 0;
    // The pipe's actual buffer size, which may differ from the size asked for in output_target.
    const int size = ::fcntl(fd_of(handle_), F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

std::optional<WakeEvent> WakeEvent::create() {
    // Non-blocking, so signal never stalls even when the counter cannot grow.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::nullopt;
    return WakeEvent(fd);
}

WakeEvent::~WakeEvent() { close_handle(handle_); }

WakeEvent::WakeEvent(WakeEvent&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

WakeEvent& WakeEvent::operator=(WakeEvent&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

void WakeEvent::signal() {
    // The counter is never read back, so the event stays readable once signalled.
    const std::uint64_t one = 1;
    while (::write(fd_of(handle_), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool WakeEvent::is_signalled() const {
    pollfd watched{.fd = fd_of(handle_), .events = POLLIN, .revents = 0};
    // A zero timeout makes this a look, never a wait.
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

Readiness wait_for_output_or_event(const PipeReader& output, const WakeEvent* event, const ChildProcess* exit_of) {
    const bool watch_event = event != nullptr && event->native_handle() >= 0;
    const bool watch_exit = exit_of != nullptr && exit_of->exit_handle() >= 0;
    // With the output closed there is nothing to wait on: output is reported ready at once and the
    // event only looked at.
    if (!output.is_open()) return {.output = true, .event = watch_event && event->is_signalled()};
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    watched[count++] = {.fd = fd_of(output.native_handle()), .events = POLLIN, .revents = 0};
    // Slot indices are taken as entries are added and read below only when their watch flag is
    // set.
    const nfds_t event_index = count;
    if (watch_event) watched[count++] = {.fd = fd_of(event->native_handle()), .events = POLLIN, .revents = 0};
    const nfds_t exit_index = count;
    if (watch_exit) watched[count++] = {.fd = fd_of(exit_of->exit_handle()), .events = POLLIN, .revents = 0};
    while (::poll(watched.data(), count, -1) < 0) {
        // A failing poll reports output ready, so the caller goes on to read instead of waiting
        // forever.
        if (errno != EINTR) return {.output = true, .event = false};
    }
    // Any report on the pipe (data, its end, an error) lets the next read tell which it is.
    return {.output = watched[0].revents != 0,
            .event = watch_event && (watched[event_index].revents & POLLIN) != 0,
            .exited = watch_exit && watched[exit_index].revents != 0};
}

Readiness wait_for_exit_or_event(const ChildProcess& child, const WakeEvent* event) {
    // A reaped child, or one without a pidfd, counts as exited at once, so this never blocks on
    // it.
    if (child.has_exited() || child.exit_handle() < 0) return {.exited = true};
    const bool watch_event = event != nullptr && event->native_handle() >= 0;
    std::array<pollfd, 2> watched{};
    watched[0] = {.fd = fd_of(child.exit_handle()), .events = POLLIN, .revents = 0};
    if (watch_event) watched[1] = {.fd = fd_of(event->native_handle()), .events = POLLIN, .revents = 0};
    while (::poll(watched.data(), watch_event ? 2 : 1, -1) < 0) {
        if (errno != EINTR) return {.exited = true};
    }
    // A pidfd turns readable when its process ends, so any report on slot 0 counts as the exit.
    return {.event = watch_event && (watched[1].revents & POLLIN) != 0, .exited = watched[0].revents != 0};
}

std::optional<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
    const std::string program = options.program.string();
    if (program.empty() || has_nul(program)) return std::nullopt;
    // The program as given is also argv[0].
    std::vector<std::string> arguments{program};
    for (const auto& argument : options.arguments) {
        if (has_nul(argument)) return std::nullopt;
        arguments.push_back(argument);
    }
    auto environment = child_environment(options);
    if (!environment) return std::nullopt;
    const std::string working_folder = options.working_folder.string();
    if (has_nul(working_folder)) return std::nullopt;

    // Built first so output_target can place pipe reading ends straight into its readers.
    ChildProcess child;
    UniqueFd standard_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd output_owned;
    UniqueFd error_owned;
    PreparedProgram prepared;
    prepared.standard_input = standard_input.get();
    prepared.standard_output =
        output_target(options.standard_output, options.standard_output_file, child.standard_output_, output_owned);
    prepared.standard_error =
        output_target(options.standard_error, options.standard_error_file, child.standard_error_, error_owned);
    if (prepared.standard_input < 0 || prepared.standard_output < 0 || prepared.standard_error < 0) {
        return std::nullopt;
    }
    if (options.held_lock != nullptr) prepared.held = fd_of(options.held_lock->native_handle());
    prepared.candidates = exec_candidates(program);
    prepared.argv = null_terminated(arguments);
    prepared.envp = null_terminated(*environment);
    // Only a non-empty folder is passed on; the pointer stays valid because working_folder lives
    // until spawn returns.
    if (!working_folder.empty()) prepared.working_folder = working_folder.c_str();

    // A program that cannot run (also a failed change of folder) is the start's own failure, never
    // a child that exits 127.
    std::optional<Supervisor> supervisor = start_supervised(prepared);
    if (!supervisor) return std::nullopt;
    child.pid_ = supervisor->pid;
    child.requests_ = supervisor->requests.release();
    // pidfd_open through a raw syscall: the descriptor becomes readable when the process ends,
    // which the wait functions poll.
    child.exit_handle_ = static_cast<int>(::syscall(SYS_pidfd_open, supervisor->pid, 0));
    if (child.exit_handle_ < 0) return std::nullopt;  // the destructor ends and reaps it
    return child;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

// Exchanging leaves `other` at -1 and not exited, so its destructor neither kills nor closes
// anything.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exited_(std::exchange(other.exited_, false)),
      requests_(std::exchange(other.requests_, -1)),
      exit_handle_(std::exchange(other.exit_handle_, -1)),
      standard_output_(std::move(other.standard_output_)),
      standard_error_(std::move(other.standard_error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Any child this one holds is ended and reaped before the other's is taken over.
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        exited_ = std::exchange(other.exited_, false);
        requests_ = std::exchange(other.requests_, -1);
        exit_handle_ = std::exchange(other.exit_handle_, -1);
        standard_output_ = std::move(other.standard_output_);
        standard_error_ = std::move(other.standard_error_);
    }
    return *this;
}

void ChildProcess::kill_and_reap() {
    // A reaped child is not signalled again; both handles are closed in every case.
    if (pid_ >= 0 && !exited_) {
        terminate();
        (void)wait();
    }
    pid_ = -1;
    close_handle(requests_);
    close_handle(exit_handle_);
}

// Drains both pipes in one poll loop, so a child filling one while the other is being read cannot
// stall; returns once both reach end of file, or empty on the first read or poll failure.
std::optional<CapturedOutput> ChildProcess::read_pipes_to_end() {
    CapturedOutput captured;
    std::array<PipeReader*, 2> readers{&standard_output_, &standard_error_};
    std::array<std::string*, 2> sinks{&captured.standard_output, &captured.standard_error};
    std::array<std::byte, 65536> buffer;
    for (;;) {
        std::array<pollfd, 2> watched{};
        // Maps each poll slot back to its stream, since closed streams take no slot.
        std::array<std::size_t, 2> stream_of{};
        nfds_t count = 0;
        for (std::size_t stream = 0; stream < readers.size(); ++stream) {
            if (!readers[stream]->is_open()) continue;
            watched[count] = {.fd = fd_of(readers[stream]->native_handle()), .events = POLLIN, .revents = 0};
            stream_of[count] = stream;
            ++count;
        }
        if (count == 0) return captured;
        if (::poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) continue;
            const std::size_t stream = stream_of[i];
            auto received = readers[stream]->read(buffer);
            if (!received) return std::nullopt;
            if (*received == 0) {
                *readers[stream] = PipeReader();
                continue;
            }
            sinks[stream]->append(reinterpret_cast<const char*>(buffer.data()), *received);
        }
    }
}

void ChildProcess::terminate() {
    if (pid_ < 0 || exited_ || requests_ < 0) return;
    // The supervisor kills the tree and then itself; a supervisor that has already ended (the
    // program exited) has nothing left to kill.
    const char request = 'k';
    // MSG_NOSIGNAL makes a send to a peer that has gone away fail with EPIPE instead of raising
    // SIGPIPE; failures other than EINTR are ignored.
    while (::send(fd_of(requests_), &request, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

bool ChildProcess::is_running() const {
    // A reaped child, or one without a pidfd, is never reported as running.
    if (exited_ || exit_handle_ < 0) return false;
    pollfd watched{.fd = fd_of(exit_handle_), .events = POLLIN, .revents = 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // A look that fails counts the child as running, so a cancellation still ends it.
    return ready <= 0;
}

// Blocks until the child ends and reaps it; gives its exit code (0 to 255) only for a normal exit,
// empty after a signal, a failure or a second call.
std::optional<int> ChildProcess::wait() {
    if (pid_ < 0 || exited_) return std::nullopt;
    int status = 0;
    pid_t result = -1;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // ECHILD: someone else reaped it; there is nothing left to wait for or to kill.
        if (errno == ECHILD) exited_ = true;
        return std::nullopt;
    }
    // Set before the status is examined, so a child ended by a signal is not waited for or killed
    // again either.
    exited_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

}  // namespace larkspire::platform
