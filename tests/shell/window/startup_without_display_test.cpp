// The shipped program, started where no display can be opened.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(Startup, ends_at_once_with_the_start_up_message_when_no_display_can_be_opened) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string program = LARKSPIRE_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    char home[] = "HOME=/tmp";
    char path[] = "PATH=/usr/bin:/bin";
    char* environment[] = {home, path, nullptr};  // no DISPLAY, no WAYLAND_DISPLAY
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environment), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    std::string error_output;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        error_output.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the program must stop at once, not exit normally";
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_EQ(error_output.rfind("Larkspire konnte nicht gestartet werden: ", 0), 0u) << error_output;
}

}  // namespace
