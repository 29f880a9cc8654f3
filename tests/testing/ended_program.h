// Runs a program to its end with its standard error captured, for tests that look at how a
// program ends (exit code or signal) and what it said; or with its standard output captured, for
// tests that only need what a tool printed.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace larkspire::testing {

// Appends what `fd` delivers to `text` until it is closed, or until `run_to_end_limit` has passed,
// when `child` is killed so that the pipe closes.
inline void read_until_closed(int fd, pid_t child, std::string& text);

struct EndedProgram {
    int status = 0;  // as waitpid reports it
    std::string standard_error;
};

// Waits for `child` to end, at most `limit`; past it the child is killed (SIGKILL) and waited for,
// so the caller sees a program that did not end as one ended by that signal. False when `child`
// is not this process's child.
[[nodiscard]] inline bool wait_bounded(pid_t child, int& status, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return true;
        if (ended < 0) return false;
        if (std::chrono::steady_clock::now() >= end) {
            std::fprintf(stderr, "test: process %d had not ended after %lld s; killed\n", static_cast<int>(child),
                         static_cast<long long>(limit.count()));
            kill(child, SIGKILL);
            return waitpid(child, &status, 0) == child;
        }
        usleep(20'000);
    }
}

// What a program run to its end by a test may take before it is ended.
inline constexpr std::chrono::seconds run_to_end_limit{240};

inline void read_until_closed(int fd, pid_t child, std::string& text) {
    const auto end = std::chrono::steady_clock::now() + run_to_end_limit;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            kill(child, SIGKILL);  // its output stays open past the limit
            return;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// `environment` empty: the test's own. Empty result when the program cannot be started. A program
// still running after `run_to_end_limit` (with its output open) is ended and reported so.
[[nodiscard]] inline std::optional<EndedProgram> run_to_end(std::string program, std::vector<std::string> arguments,
                                                            std::optional<std::vector<std::string>> environment = {}) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (std::string& entry : *environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    pid_t child = -1;
    int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return std::nullopt;
    }
    EndedProgram ended;
    read_until_closed(pipe_fds[0], child, ended.standard_error);
    close(pipe_fds[0]);
    if (!wait_bounded(child, ended.status, run_to_end_limit)) return std::nullopt;
    return ended;
}

// Runs `command` (its first word looked up on PATH) to its end; its standard output, or nothing
// when it cannot start or does not exit with 0.
[[nodiscard]] inline std::optional<std::string> output_of(const std::vector<std::string>& command) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    std::string output;
    if (spawned == 0) read_until_closed(pipe_fds[0], child, output);
    close(pipe_fds[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    if (!wait_bounded(child, status, run_to_end_limit) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

}  // namespace larkspire::testing
