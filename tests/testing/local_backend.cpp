/*
 * Runs scripts/local-backend.sh as a child with one data folder and port, its output appended to a
 * log beside that folder. It then polls the health endpoint with curl until it answers, the script
 * ends or 300 s pass. After a successful start the database URL is read once from cluster.sh and
 * kept, so admin() needs start() first. stop() sends SIGTERM, falls back to SIGKILL after 30 s and
 * waits for the port to go quiet; the destructor calls it.
 */
#include "testing/local_backend.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testing/ended_program.h"
#include "testing/file_text.h"

namespace larkspire::testing {

using namespace std::chrono_literals;

namespace {

std::string last_lines(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    // Walks back from the end counting line breaks and stops once it has passed count + 1 of them,
    // so "a\nb\nc\n" with count 1 gives "\nc\n"; shorter text comes back whole.
    for (std::size_t lines = 0; at > 0 && lines <= count;) {
        --at;
        if (text[at] == '\n') ++lines;
    }
    return text.substr(at);
}

// When the tests run as root the cluster runs as `postgres`, which must pass through the folders
// the tests made above the data folder.
void open_the_way_to(const std::filesystem::path& data) {
    // The trailing separator keeps the temporary folder itself out of the loop, so only folders
    // strictly between it and the data folder get search permission; failures are ignored.
    const std::string temporary = std::filesystem::temp_directory_path().string() + "/";
    std::error_code ignored;
    for (auto folder = data.parent_path(); folder.string().starts_with(temporary); folder = folder.parent_path())
        std::filesystem::permissions(folder, std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add, ignored);
}

}  // namespace

LocalBackendProcess::LocalBackendProcess(std::filesystem::path data, int port)
    : data_(std::filesystem::absolute(data).lexically_normal()), port_(port) {}

LocalBackendProcess::~LocalBackendProcess() { stop(); }

bool LocalBackendProcess::answers() const {
    return output_of({"curl", "--fail", "--silent", "--max-time", "2", "--output", "/dev/null",
                      "http://127.0.0.1:" + std::to_string(port_) + "/auth/v1/health"})
        .has_value();
}

std::optional<std::string> LocalBackendProcess::start() {
    open_the_way_to(data_);
    const std::string log = log_file().string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Append mode keeps earlier runs' output; this open must come before the dup2 below, which
    // copies the descriptor it makes onto standard error.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The instance the build made, so the script builds nothing of its own.
    std::vector<std::string> command = {"bash",      LARKSPIRE_SOURCE_DIR "/scripts/local-backend.sh",
                                        "--data",    data_.string(),
                                        "--port",    std::to_string(port_),
                                        "--backend", LARKSPIRE_BACKEND_PROGRAM};
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    // In the test's process group, so a Ctrl-C reaches the script too and it stops its database.
    const int spawned = posix_spawnp(&process_, "bash", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // With no child, stop() has nothing to signal.
        process_ = -1;
        return "scripts/local-backend.sh could not be started";
    }
    auto logs = [&] {
        return "\n" + last_lines(read_text(log), 30) + "\ninstance log:\n" +
               last_lines(read_text(data_ / "instance.log"), 30);
    };
    // A first start makes the cluster, migrates and seeds: about a minute on a busy machine, and
    // more than two when several worlds start at once beside other work.
    constexpr auto start_limit = 300s;
    // Each pass asks the health check first and only then whether the script has ended, every 100
    // ms, until the 300 s limit.
    for (const auto end = std::chrono::steady_clock::now() + start_limit; std::chrono::steady_clock::now() < end;) {
        if (answers()) {
            auto url =
                output_of({"bash", LARKSPIRE_SOURCE_DIR "/backend/scripts/cluster.sh", "url", (data_ / "db").string()});
            if (!url) return "the database's address cannot be read";
            while (url->ends_with('\n')) url->pop_back();
            database_url_ = *url;
            return std::nullopt;
        }
        int status = 0;
        // Reaps the script if it has ended; process_ goes to -1 so stop() will not signal that id
        // afterwards.
        if (::waitpid(process_, &status, WNOHANG) == process_) {
            process_ = -1;
            return "scripts/local-backend.sh ended before its health check answered:" + logs();
        }
        std::this_thread::sleep_for(100ms);
    }
    return "the health check of the local backend did not answer within " + std::to_string(start_limit.count()) +
           " s:" + logs();
}

void LocalBackendProcess::stop() {
    // Nothing to stop when the start failed or stop already ran, so an explicit call and the
    // destructor's can both happen.
    if (process_ <= 0) return;
    ::kill(process_, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    bool ended = false;
    while (!(ended = ::waitpid(process_, &status, WNOHANG) == process_) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    if (!ended) {
        ::kill(process_, SIGKILL);
        ::waitpid(process_, &status, 0);
    }
    // The port check shares the 30 s deadline of the wait, so a lingering database delays the
    // return by at most what is left of it.
    process_ = -1;
    while (answers() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
}

// database_url_ is empty until start() has succeeded; the result is empty when the command cannot
// start or exits non-zero.
std::optional<std::string> LocalBackendProcess::admin(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {LARKSPIRE_BACKEND_PROGRAM,
                                        "admin",
                                        "--database",
                                        database_url_,
                                        "--storage",
                                        (data_ / "storage").string(),
                                        "--mailbox",
                                        (data_ / "mailbox").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return output_of(command);
}

}  // namespace larkspire::testing
