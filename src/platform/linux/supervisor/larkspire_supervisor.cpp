// The supervisor of one started program (see platform/linux/process_supervisor.h): a small program
// of its own, so that the process staying alive beside the program shares none of the starting
// program's memory.
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>

#include "platform/linux/supervisor/supervisor_protocol.h"

extern char** environ;

namespace {

namespace protocol = larkspire::platform::supervisor_protocol;

void write_error(int error) {
    while (::write(protocol::error_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void fail(int error) {
    write_error(error);
    ::_exit(127);
}

void close_range_between(unsigned first, unsigned last) {
    if (first <= last) ::close_range(first, last, 0);
}

// Closes every descriptor but those in `kept`.
template <std::size_t count>
void close_all_but(std::array<int, count> kept) {
    std::sort(kept.begin(), kept.end());
    unsigned next = 0;
    for (const int keep : kept) {
        if (keep > 0) close_range_between(next, static_cast<unsigned>(keep) - 1);
        next = static_cast<unsigned>(keep) + 1;
    }
    close_range_between(next, UINT_MAX);
}

void reset_signals() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

struct Program {
    char** candidates = nullptr;
    std::size_t candidate_count = 0;
    char** argv = nullptr;  // null-terminated
};

// The arguments as the protocol lays them out; empty `argv` when they do not follow it.
Program read_arguments(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '\0') return {};
    std::size_t count = 0;
    for (const char* digit = argv[1]; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || count > static_cast<std::size_t>(argc)) return {};
        count = count * 10 + static_cast<std::size_t>(*digit - '0');
    }
    // At least one candidate and the program's argv[0].
    if (count == 0 || count + 3 > static_cast<std::size_t>(argc)) return {};
    return {.candidates = argv + 2, .candidate_count = count, .argv = argv + 2 + count};
}

[[noreturn]] void exec_program(const Program& program) {
    reset_signals();
    // Its own process group, as a child of ours always had.
    ::setpgid(0, 0);
    // Whatever else is open stays out of the program; the error pipe stays usable until the exec.
    ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    int error = ENOENT;
    for (std::size_t i = 0; i < program.candidate_count; ++i) {
        ::execve(program.candidates[i], program.argv, environ);
        // As execvp: a candidate that exists but may not be run is the answer unless a later runs.
        if (errno != ENOENT || error == ENOENT) error = errno;
    }
    fail(error);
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

// Kills every child, round after round: a killed process's children come to us (we are their
// subreaper) and are killed in the next round, until nothing is left. `group` (the program's
// process group; 0 for none) is killed each round too.
void kill_descendants(pid_t group, pid_t program, int& program_status, int signal_fd) {
    for (;;) {
        if (group > 0) ::kill(-group, SIGKILL);
        kill_listed_children();
        (void)reap_ended(program, program_status);
        int status = 0;
        if (::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) return;
        pollfd watched{.fd = signal_fd, .events = POLLIN, .revents = 0};
        ::poll(&watched, 1, 10);
        drain(signal_fd);
    }
}

// On a kill request: the whole tree, then ourselves.
[[noreturn]] void kill_tree(pid_t program, int signal_fd) {
    int status = 0;
    kill_descendants(program, program, status, signal_fd);
    ::kill(::getpid(), SIGKILL);
    ::_exit(128);
}

// Once the program has ended by itself, what it left running ends with it; then we end as the
// program did. Its group is not killed: its id may already be another's.
[[noreturn]] void end_after_program(pid_t program, int program_status, int signal_fd) {
    int ignored = 0;
    kill_descendants(0, program, ignored, signal_fd);
    exit_like(program_status);
}

}  // namespace

int main(int argc, char** argv) {
    ::close(protocol::own_file_fd);
    ::close_range(protocol::first_free_fd, UINT_MAX, 0);
    const Program program = read_arguments(argc, argv);
    if (program.argv == nullptr) fail(EINVAL);

    // Started through /proc/self/fd/N, it would be listed by that number.
    ::prctl(PR_SET_NAME, protocol::program_name);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Ended children are seen through a signalfd.
    reset_signals();
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_ended, nullptr);
    const int signal_fd = ::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd < 0) fail(errno);

    const pid_t child = ::fork();
    if (child < 0) fail(errno);
    if (child == 0) exec_program(program);
    // Holding none of the program's streams, so its output ends when the program's tree is gone;
    // the held descriptor stays open until we end.
    close_all_but(std::array{signal_fd, protocol::requests_fd, protocol::held_fd});

    int status = 0;
    bool requests_open = true;
    for (;;) {
        pollfd watched[2] = {{.fd = signal_fd, .events = POLLIN, .revents = 0},
                             {.fd = protocol::requests_fd, .events = POLLIN, .revents = 0}};
        if (::poll(watched, requests_open ? 2 : 1, -1) < 0 && errno != EINTR) ::_exit(127);
        if (requests_open && watched[1].revents != 0) {
            char request = 0;
            const ssize_t count = ::read(protocol::requests_fd, &request, 1);
            if (count == 1) kill_tree(child, signal_fd);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) requests_open = false;
        }
        drain(signal_fd);
        if (reap_ended(child, status)) end_after_program(child, status, signal_fd);
    }
}
