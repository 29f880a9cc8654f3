// Runs a program to its end with its standard error captured, for tests that look at how a
// program ends (exit code or signal) and what it said; or with its standard output captured, for
// tests that only need what a tool printed.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace larkspire::testing {

struct EndedProgram {
    int status = 0;  // as waitpid reports it
    std::string standard_error;
};

// `environment` empty: the test's own. Empty result when the program cannot be started.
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
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        ended.standard_error.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    if (waitpid(child, &ended.status, 0) != child) return std::nullopt;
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
    char buffer[4096];
    if (spawned == 0)
        for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

}  // namespace larkspire::testing
