#include "platform/linux/process_supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/linux/supervisor/supervisor_protocol.h"

namespace larkspire::platform {
namespace {

namespace protocol = supervisor_protocol;

// The supervisor beside this program's own file, opened once when the program is loaded: the
// file that runs is the one of this program's version, even after an update has replaced the
// installation folder, and nothing from outside (no variable, no search path) can name another.
UniqueFd open_supervisor_file() {
    std::array<char, 4096> own_path{};
    const ssize_t length = ::readlink("/proc/self/exe", own_path.data(), own_path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= own_path.size()) return UniqueFd();
    const std::string path(own_path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return UniqueFd();
    const std::string supervisor = path.substr(0, slash + 1) + protocol::program_name;
    return UniqueFd(::open(supervisor.c_str(), O_PATH | O_CLOEXEC));
}

const UniqueFd supervisor_file = open_supervisor_file();

// Spawn attributes and file actions, released at the end of the scope.
class SpawnSetup {
public:
    SpawnSetup()
        : ready_(::posix_spawnattr_init(&attributes_) == 0 && ::posix_spawn_file_actions_init(&actions_) == 0) {}
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ready() const { return ready_; }
    posix_spawnattr_t* attributes() { return &attributes_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    // glibc's initialisers cannot fail; both are destroyed whatever they answered.
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool ready_;
};

// Every signal at its default and none blocked, whatever this thread has set.
bool reset_signals(posix_spawnattr_t* attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return ::posix_spawnattr_setsigmask(attributes, &none) == 0 &&
           ::posix_spawnattr_setsigdefault(attributes, &all) == 0 &&
           ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Moves `sources` to descriptors 0, 1, ... of the supervisor and closes the rest. Each is first
// copied above the targets, so a source that already is one of them cannot be overwritten.
bool place_descriptors(posix_spawn_file_actions_t* actions, const std::array<int, protocol::first_free_fd>& sources,
                       std::array<UniqueFd, protocol::first_free_fd>& copies) {
    for (std::size_t target = 0; target < sources.size(); ++target) {
        copies[target] = UniqueFd(::fcntl(sources[target], F_DUPFD_CLOEXEC, protocol::first_free_fd));
        if (!copies[target].is_open()) return false;
    }
    for (std::size_t target = 0; target < sources.size(); ++target) {
        if (::posix_spawn_file_actions_adddup2(actions, copies[target].get(), static_cast<int>(target)) != 0) {
            return false;
        }
    }
    return ::posix_spawn_file_actions_addclosefrom_np(actions, protocol::first_free_fd) == 0;
}

}  // namespace

std::optional<Supervisor> start_supervised(const PreparedProgram& program) {
    if (!supervisor_file.is_open() || program.candidates.empty() || program.argv.size() < 2) return std::nullopt;
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd error_read(errors[0]);
    UniqueFd error_write(errors[1]);
    int requests[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0) return std::nullopt;
    UniqueFd request_write(requests[0]);
    UniqueFd request_read(requests[1]);

    // Without a descriptor to hold, the supervisor holds the null device.
    UniqueFd nothing_held;
    if (program.held < 0) nothing_held = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int held = program.held >= 0 ? program.held : nothing_held.get();
    if (held < 0) return std::nullopt;

    SpawnSetup setup;
    if (!setup.ready() || !reset_signals(setup.attributes())) return std::nullopt;
    std::array<UniqueFd, protocol::first_free_fd> copies;
    if (!place_descriptors(setup.actions(),
                           {program.standard_input, program.standard_output, program.standard_error, error_write.get(),
                            request_read.get(), supervisor_file.get(), held},
                           copies)) {
        return std::nullopt;
    }
    if (program.working_folder != nullptr &&
        ::posix_spawn_file_actions_addchdir_np(setup.actions(), program.working_folder) != 0) {
        return std::nullopt;
    }

    std::string candidate_count = std::to_string(program.candidates.size());
    std::vector<char*> argv;
    argv.reserve(2 + program.candidates.size() + program.argv.size());
    argv.push_back(const_cast<char*>(protocol::program_name));
    argv.push_back(candidate_count.data());
    for (const std::string& candidate : program.candidates) argv.push_back(const_cast<char*>(candidate.c_str()));
    argv.insert(argv.end(), program.argv.begin(), program.argv.end());  // null-terminated

    // The supervisor's own file through its descriptor in the new process, which the file actions
    // have just put there. Only this thread waits while the new process execs (no copy of our
    // memory is made).
    const std::string own_file = "/proc/self/fd/" + std::to_string(protocol::own_file_fd);
    pid_t pid = -1;
    if (::posix_spawn(&pid, own_file.c_str(), setup.actions(), setup.attributes(), argv.data(), program.envp.data()) !=
        0) {
        return std::nullopt;
    }
    for (auto& copy : copies) copy.reset();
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
