// A road killed outright (as ctest's timeout does) takes its database along: the local backend is
// started as a road starts it, in a private world, then the test-side owner is killed with SIGKILL
// and no process of that database may remain.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/bounded_wait.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

extern char** environ;

namespace larkspire::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> command_line(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
    return words;
}

std::vector<pid_t> processes() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Every PostgreSQL process of a cluster works in its data folder, whatever namespace it runs in.
// The folder is compared by identity: the path the kernel names for a process of another mount
// namespace is seen from that namespace's root, which is not this one's in a chroot.
std::vector<pid_t> processes_working_in(const fs::path& folder) {
    struct stat wanted {};
    if (::stat(folder.c_str(), &wanted) != 0) return {};
    std::vector<pid_t> found;
    for (pid_t pid : processes()) {
        struct stat working {};
        if (::stat(("/proc/" + std::to_string(pid) + "/cwd").c_str(), &working) == 0 &&
            working.st_dev == wanted.st_dev && working.st_ino == wanted.st_ino)
            found.push_back(pid);
    }
    return found;
}

// What is left of a world started with TMPDIR=`scratch`: its processes carry that variable, and
// those of its database work in a folder there.
std::vector<pid_t> leftovers_of(const fs::path& scratch) {
    std::vector<pid_t> found;
    // The entries are separated by NULs; one in front lets a search find the first entry too.
    const std::string marker = std::string(1, '\0') + "TMPDIR=" + scratch.string() + '\0';
    for (pid_t pid : processes()) {
        std::error_code error;
        const auto folder = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error).string();
        const std::string environment = '\0' + read_text("/proc/" + std::to_string(pid) + "/environ");
        // Found anywhere in the path, for the same reason as above.
        if (folder.find(scratch.string() + "/") != std::string::npos || environment.find(marker) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// The first line the world prints (the owner's "ready" or its failure), within `limit`.
std::string first_line(int fd, std::chrono::seconds limit) {
    std::string text;
    for (const auto end = std::chrono::steady_clock::now() + limit;
         text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end;) {
        pollfd wanted{fd, POLLIN, 0};
        if (::poll(&wanted, 1, 500) <= 0) continue;
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
    return wait_until(
        limit, [pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 100ms);
}

struct Killed {
    const char* name;
    // Whom the SIGKILL reaches: the program that started the backend, or only the world's first
    // process (ctest kills its own child first).
    bool the_owner;
};

void PrintTo(const Killed& killed, std::ostream* out) { *out << killed.name; }

class WorldEnd : public ::testing::TestWithParam<Killed> {};

TEST_P(WorldEnd, a_killed_road_leaves_no_database_running) {
    ScratchFolder scratch;
    // The world's own folder lands in ours, so a killed world leaves nothing in the temporary folder;
    // the database's user must pass through it.
    fs::permissions(scratch.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    const fs::path data = scratch / "backend";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> command = {"/bin/sh", LARKSPIRE_SOURCE_DIR "/tests/testing/in_private_world.sh",
                                        "backend_owner", LARKSPIRE_BACKEND_OWNER, data.string()};
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"TMPDIR=" + scratch.path().string()};
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!std::string(*entry).starts_with("TMPDIR=")) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t world = -1;
    ASSERT_EQ(posix_spawn(&world, "/bin/sh", &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    const std::string said = first_line(pipe_fds[0], 300s);
    ::close(pipe_fds[0]);

    if (said == "ready") {
        const fs::path pgdata = fs::canonical(data / "db" / "pgdata");
        EXPECT_FALSE(processes_working_in(pgdata).empty()) << "no database process is seen at all";
        pid_t owner = -1;
        for (pid_t pid : processes())
            if (command_line(pid) == std::vector<std::string>{LARKSPIRE_BACKEND_OWNER, data.string()}) owner = pid;
        ASSERT_GT(owner, 0) << "the backend's owner is not found";
        ASSERT_EQ(::kill(GetParam().the_owner ? owner : world, SIGKILL), 0);

        std::vector<pid_t> left;
        (void)wait_until(
            10s, [&] { return (left = processes_working_in(pgdata)).empty(); }, 100ms);
        EXPECT_TRUE(left.empty()) << left.size() << " processes of the database still run, the first " << left[0];
    } else {
        ADD_FAILURE() << "the backend did not start in the world: " << said << "\n"
                      << read_text(data.string() + ".log");
    }
    const bool ended = ends_within(world, 30s);
    // The world's first process is reaped at once; the kernel ends the rest of its namespace just
    // after, which takes a moment on a busy machine.
    std::vector<pid_t> left_over;
    (void)wait_until(
        10s, [&] { return (left_over = leftovers_of(scratch.path())).empty(); }, 100ms);
    // Whatever is left goes, so a failure here leaves nothing running either.
    for (pid_t pid : left_over) ::kill(pid, SIGKILL);
    if (!ended) {
        ::kill(world, SIGKILL);
        ::waitpid(world, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "the world did not end";
    EXPECT_TRUE(left_over.empty()) << left_over.size() << " processes of the world outlived it, the first "
                                   << left_over[0];
}

INSTANTIATE_TEST_SUITE_P(Killed, WorldEnd,
                         ::testing::Values(Killed{"the_owner", true}, Killed{"the_worlds_first_process", false}),
                         [](const auto& killed) { return std::string(killed.param.name); });

}  // namespace
}  // namespace larkspire::testing
