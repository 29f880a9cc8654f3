#include "platform/linux/process_supervisor.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace larkspire::platform {
namespace {

// Everything below up to `start_supervised` runs in a forked copy of a possibly multi-threaded
// process: system calls only, no allocation, no locks.

void write_error(int fd, int error) {
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

void close_range_between(unsigned first, unsigned last) {
    if (first <= last) ::close_range(first, last, 0);
}

// Closes every descriptor but `keep_a` and `keep_b`.
void close_all_but(int keep_a, int keep_b) {
    const unsigned low = static_cast<unsigned>(keep_a < keep_b ? keep_a : keep_b);
    const unsigned high = static_cast<unsigned>(keep_a < keep_b ? keep_b : keep_a);
    if (low > 0) close_range_between(0, low - 1);
    close_range_between(low + 1, high - 1);
    close_range_between(high + 1, UINT_MAX);
}

void reset_signals() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_program(const PreparedProgram& program, int error_fd) {
    reset_signals();
    // Its own process group, as a child of ours always had.
    ::setpgid(0, 0);
    // Copied out of the way first, so a source that is already 0, 1 or 2 cannot be overwritten.
    const int sources[3] = {::fcntl(program.standard_input, F_DUPFD_CLOEXEC, 3),
                            ::fcntl(program.standard_output, F_DUPFD_CLOEXEC, 3),
                            ::fcntl(program.standard_error, F_DUPFD_CLOEXEC, 3)};
    for (int target = 0; target < 3; ++target) {
        if (sources[target] < 0 || ::dup2(sources[target], target) < 0) {
            write_error(error_fd, errno);
            ::_exit(127);
        }
    }
    // Whatever else is open (also descriptors of libraries without close-on-exec) stays out of the
    // program; the error pipe stays usable until the exec.
    ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    if (program.working_folder != nullptr && ::chdir(program.working_folder) != 0) {
        write_error(error_fd, errno);
        ::_exit(127);
    }
    int error = ENOENT;
    for (const std::string& candidate : program.candidates) {
        ::execve(candidate.c_str(), program.argv.data(), program.envp.data());
        // As execvp: a candidate that exists but may not be run is the answer unless a later runs.
        if (errno != ENOENT || error == ENOENT) error = errno;
    }
    write_error(error_fd, error);
    ::_exit(127);
}

// Ends the way the program ended: its exit code, or a signal.
[[noreturn]] void exit_like(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    ::kill(::getpid(), SIGKILL);
    ::_exit(128);
}

// Reaps every ended child; true when the program was among them.
bool reap_ended(pid_t program, int& program_status) {
    bool program_ended = false;
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
        if (reaped <= 0) return program_ended;
        if (reaped == program) {
            program_status = status;
            program_ended = true;
        }
    }
}

// Sends SIGKILL to every child listed in /proc; false when there is none.
bool kill_listed_children() {
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool any = false;
    pid_t pid = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                pid = pid * 10 + (buffer[i] - '0');
            } else if (pid > 0) {
                ::kill(pid, SIGKILL);
                any = true;
                pid = 0;
            }
        }
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        any = true;
    }
    ::close(fd);
    return any;
}

void drain(int signal_fd) {
    signalfd_siginfo info;
    while (::read(signal_fd, &info, sizeof info) > 0) {
    }
}

// Kills the program's group and every child, round after round: a killed process's children come
// to us (we are their subreaper) and are killed in the next round, until nothing is left.
[[noreturn]] void kill_tree(pid_t program, int signal_fd) {
    for (;;) {
        ::kill(-program, SIGKILL);
        kill_listed_children();
        int status = 0;
        (void)reap_ended(program, status);
        if (::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) break;
        pollfd watched{.fd = signal_fd, .events = POLLIN, .revents = 0};
        ::poll(&watched, 1, 10);
        drain(signal_fd);
    }
    ::kill(::getpid(), SIGKILL);
    ::_exit(128);
}

[[noreturn]] void supervise(const PreparedProgram& program, int error_fd, int requests_fd) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Ended children are seen through a signalfd; the inherited handler (if any) must not run here.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &default_action, nullptr);
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_ended, nullptr);
    const int signal_fd = ::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd < 0) {
        write_error(error_fd, errno);
        ::_exit(127);
    }

    const pid_t child = ::fork();
    if (child < 0) {
        write_error(error_fd, errno);
        ::_exit(127);
    }
    if (child == 0) {
        ::close(requests_fd);
        ::close(signal_fd);
        exec_program(program, error_fd);
    }
    // Holding none of the program's streams, so its output ends when the program's tree is gone.
    close_all_but(signal_fd, requests_fd);

    int status = 0;
    bool requests_open = true;
    for (;;) {
        pollfd watched[2] = {{.fd = signal_fd, .events = POLLIN, .revents = 0},
                             {.fd = requests_fd, .events = POLLIN, .revents = 0}};
        if (::poll(watched, requests_open ? 2 : 1, -1) < 0 && errno != EINTR) ::_exit(127);
        if (requests_open && watched[1].revents != 0) {
            char request = 0;
            const ssize_t count = ::read(requests_fd, &request, 1);
            if (count == 1) kill_tree(child, signal_fd);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) requests_open = false;
        }
        drain(signal_fd);
        if (reap_ended(child, status)) exit_like(status);
    }
}

}  // namespace

std::optional<Supervisor> start_supervised(const PreparedProgram& program) {
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd error_read(errors[0]);
    UniqueFd error_write(errors[1]);
    int requests[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0) return std::nullopt;
    UniqueFd request_write(requests[0]);
    UniqueFd request_read(requests[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) supervise(program, error_write.get(), request_read.get());

    error_write.reset();
    request_read.reset();
    // The pipe ends without a byte once the program's exec has succeeded.
    int error = 0;
    ssize_t count = 0;
    do {
        count = ::read(error_read.get(), &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    if (count != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }
    return Supervisor{.pid = pid, .requests = std::move(request_write)};
}

}  // namespace larkspire::platform
