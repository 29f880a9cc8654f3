#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/linux/unique_fd.h"

extern char** environ;

namespace larkspire::platform {
namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

void close_handle(std::intptr_t& handle) {
    if (handle >= 0) ::close(fd_of(handle));
    handle = -1;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The parent's environment less the removed names, plus the set ones (a later setting of the same
// name wins). Empty when a name or value cannot be carried in an environment block.
std::optional<std::vector<std::string>> child_environment(const SpawnOptions& options) {
    for (const auto& [name, value] : options.set_environment) {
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
        if (is_set(name_of(text)) || is_removed(name_of(text))) continue;
        entries.emplace_back(text);
    }
    const auto& settings = options.set_environment;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        bool set_again_later = false;
        for (std::size_t j = i + 1; j < settings.size(); ++j) {
            if (settings[j].first == settings[i].first) set_again_later = true;
        }
        if (!set_again_later) entries.push_back(settings[i].first + "=" + settings[i].second);
    }
    return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void open(int target, const char* path, int flags) {
        note(posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0));
    }
    void duplicate(int source, int target) { note(posix_spawn_file_actions_adddup2(&actions_, source, target)); }
    void close_from(int first) { note(posix_spawn_file_actions_addclosefrom_np(&actions_, first)); }
    void change_folder(const char* path) { note(posix_spawn_file_actions_addchdir_np(&actions_, path)); }

    bool ok() const { return ok_; }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    void note(int error) { ok_ = ok_ && error == 0; }
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        ok_ = posix_spawnattr_init(&attributes_) == 0;
        if (!ok_) return;
        // Its own process group, so the whole tree it starts can be killed at once; a clean signal
        // state, so an ignored SIGPIPE or a blocked signal of ours does not change how it behaves.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ok_ = posix_spawnattr_setflags(&attributes_,
                                       POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
              posix_spawnattr_setpgroup(&attributes_, 0) == 0 && posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attributes_, &all) == 0;
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool ok() const { return ok_; }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::optional<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Wires one output stream; a pipe's reading end goes to `reader`, its writing end stays in
// `write_end` until the child has been started.
bool wire_output(FileActions& actions, int target, StreamTarget kind, const OutputFile* file, PipeReader& reader,
                 UniqueFd& write_end) {
    switch (kind) {
        case StreamTarget::Null:
            actions.open(target, "/dev/null", O_WRONLY);
            return true;
        case StreamTarget::File:
            if (file == nullptr || file->native_handle() < 0) return false;
            actions.duplicate(fd_of(file->native_handle()), target);
            return true;
        case StreamTarget::Pipe: {
            auto pipe = make_pipe();
            if (!pipe) return false;
            actions.duplicate(pipe->write_end.get(), target);
            reader = PipeReader(pipe->read_end.release());
            write_end = std::move(pipe->write_end);
            return true;
        }
    }
    return false;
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

std::optional<std::size_t> PipeReader::read(std::span<std::byte> buffer) {
    if (handle_ < 0) return std::nullopt;
    for (;;) {
        ssize_t count = ::read(fd_of(handle_), buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<WakeEvent> WakeEvent::create() {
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
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

Readiness wait_for_output_or_event(const PipeReader& output, const WakeEvent* event) {
    const bool watch_event = event != nullptr && event->native_handle() >= 0;
    if (!output.is_open()) return {.output = true, .event = watch_event && event->is_signalled()};
    std::array<pollfd, 2> watched{};
    watched[0] = {.fd = fd_of(output.native_handle()), .events = POLLIN, .revents = 0};
    if (watch_event) watched[1] = {.fd = fd_of(event->native_handle()), .events = POLLIN, .revents = 0};
    const nfds_t count = watch_event ? 2 : 1;
    while (::poll(watched.data(), count, -1) < 0) {
        if (errno != EINTR) return {.output = true, .event = false};
    }
    // Any report on the pipe (data, its end, an error) lets the next read tell which it is.
    return {.output = watched[0].revents != 0, .event = watch_event && (watched[1].revents & POLLIN) != 0};
}

std::optional<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
    const std::string program = options.program.string();
    if (program.empty() || has_nul(program)) return std::nullopt;
    std::vector<std::string> arguments{program};
    for (const auto& argument : options.arguments) {
        if (has_nul(argument)) return std::nullopt;
        arguments.push_back(argument);
    }
    auto environment = child_environment(options);
    if (!environment) return std::nullopt;
    const std::string working_folder = options.working_folder.string();
    if (has_nul(working_folder)) return std::nullopt;

    ChildProcess child;
    FileActions actions;
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    UniqueFd output_write_end;
    UniqueFd error_write_end;
    if (!wire_output(actions, STDOUT_FILENO, options.standard_output, options.standard_output_file,
                     child.standard_output_, output_write_end) ||
        !wire_output(actions, STDERR_FILENO, options.standard_error, options.standard_error_file, child.standard_error_,
                     error_write_end)) {
        return std::nullopt;
    }
    // Whatever else is open in this process (also descriptors of libraries without close-on-exec)
    // stays out of the child.
    actions.close_from(STDERR_FILENO + 1);
    if (!working_folder.empty()) actions.change_folder(working_folder.c_str());
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return std::nullopt;

    auto argv = null_terminated(arguments);
    auto envp = null_terminated(*environment);
    // glibc reports a failed exec, chdir or open in the child as the call's own error, so a program
    // that cannot run never shows up as a child that exits 127.
    pid_t pid = -1;
    const bool search_path = program.find('/') == std::string::npos;
    const int error =
        search_path ? ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data())
                    : ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    if (error != 0) return std::nullopt;
    child.pid_ = pid;
    return child;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exited_(std::exchange(other.exited_, false)),
      standard_output_(std::move(other.standard_output_)),
      standard_error_(std::move(other.standard_error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        exited_ = std::exchange(other.exited_, false);
        standard_output_ = std::move(other.standard_output_);
        standard_error_ = std::move(other.standard_error_);
    }
    return *this;
}

void ChildProcess::kill_and_reap() {
    if (pid_ >= 0 && !exited_) {
        terminate();
        (void)wait();
    }
    pid_ = -1;
}

std::optional<CapturedOutput> ChildProcess::read_pipes_to_end() {
    CapturedOutput captured;
    std::array<PipeReader*, 2> readers{&standard_output_, &standard_error_};
    std::array<std::string*, 2> sinks{&captured.standard_output, &captured.standard_error};
    std::array<std::byte, 65536> buffer;
    for (;;) {
        std::array<pollfd, 2> watched{};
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
    if (pid_ < 0 || exited_) return;
    // Until it is reaped, the pid (and with it the group id) cannot be reused. The child itself is
    // named too, in case it has left its group.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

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
    exited_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

}  // namespace larkspire::platform
