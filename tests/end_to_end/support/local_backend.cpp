#include "local_backend.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "desktop_session.h"
#include "testing/file_text.h"

extern char** environ;

namespace larkspire::testing {

using namespace std::chrono_literals;

namespace {

std::string last_lines(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    for (std::size_t lines = 0; at > 0 && lines <= count;) {
        --at;
        if (text[at] == '\n') ++lines;
    }
    return text.substr(at);
}

}  // namespace

LocalBackend::LocalBackend(std::filesystem::path source_dir, std::filesystem::path backend_program,
                           std::filesystem::path data_dir)
    : source_dir_(std::move(source_dir)), program_(std::move(backend_program)), data_dir_(std::move(data_dir)) {}

LocalBackend::~LocalBackend() { stop(); }

bool LocalBackend::answers() const {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1, 0);
    auto health = client.Get("/auth/v1/health");
    return health && health->status == 200;
}

std::optional<std::string> LocalBackend::take_seeded_data(const std::filesystem::path& seeded) {
    if (!std::filesystem::is_regular_file(seeded / "seeded") ||
        !std::filesystem::is_directory(seeded / "db" / "pgdata"))
        return "no seeded demo data in " + seeded.string();
    if (!output_of({"cp", "-a", seeded.string(), data_dir_.string()})) return "the demo data cannot be copied";
    // The database's socket lives in its own folder; a later line of the configuration wins.
    std::ofstream configuration(data_dir_ / "db" / "pgdata" / "postgresql.conf", std::ios::app);
    configuration << "unix_socket_directories = '" << (data_dir_ / "db" / "socket").string() << "'\n";
    if (!configuration) return std::string("the copied database cannot be configured");
    return std::nullopt;
}

std::optional<std::string> LocalBackend::start() {
    const std::string script = (source_dir_ / "scripts" / "local-backend.sh").string();
    const std::string data = data_dir_.string();
    const std::string port_text = std::to_string(port);
    const std::string log = log_file().string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a stop reaches the script and what it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The instance the build made, so the script builds nothing of its own.
    const std::string program = program_.string();
    char* argv[] = {
        const_cast<char*>("bash"),       const_cast<char*>(script.c_str()),  const_cast<char*>("--data"),
        const_cast<char*>(data.c_str()), const_cast<char*>("--port"),        const_cast<char*>(port_text.c_str()),
        const_cast<char*>("--backend"),  const_cast<char*>(program.c_str()), nullptr};
    int spawned = posix_spawnp(&process_, "bash", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        process_ = -1;
        return "scripts/local-backend.sh could not be started";
    }
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        if (answers()) return std::nullopt;
        int status = 0;
        if (::waitpid(process_, &status, WNOHANG) == process_) {
            process_ = -1;
            return "scripts/local-backend.sh ended before its health check answered:\n" +
                   last_lines(read_text(log_file()), 30);
        }
        std::this_thread::sleep_for(200ms);
    }
    return "the health check of the local backend did not answer within 120 s:\n" +
           last_lines(read_text(log_file()), 30);
}

void LocalBackend::stop() {
    if (process_ <= 0) return;
    ::kill(process_, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (::waitpid(process_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    // Whatever the script left in its group goes too.
    ::kill(-process_, SIGKILL);
    ::waitpid(process_, &status, WNOHANG);
    process_ = -1;
    while (answers() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
}

std::vector<MailMessage> LocalBackend::mail_to(const std::string& address) const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir_ / "mailbox", error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // The names sort by delivery.
    std::sort(files.begin(), files.end());
    std::vector<MailMessage> messages;
    static const std::regex code_pattern(R"((^|[^0-9])([0-9]{6})([^0-9]|$))");
    for (const auto& file : files) {
        std::istringstream text(read_text(file));
        MailMessage message;
        std::string line;
        bool in_body = false;
        while (std::getline(text, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (in_body) {
                message.body += line + "\n";
            } else if (line.empty()) {
                in_body = true;
            } else if (line.rfind("To:", 0) == 0) {
                message.to = line.substr(line.find_first_not_of(' ', 3));
            } else if (line.rfind("Subject:", 0) == 0) {
                message.subject = line.substr(std::min(line.size(), line.find_first_not_of(' ', 8)));
            }
        }
        if (message.to.find(address) == std::string::npos) continue;
        std::smatch found;
        if (std::regex_search(message.body, found, code_pattern)) message.code = found[2];
        messages.push_back(std::move(message));
    }
    return messages;
}

std::string LocalBackend::database_url() const {
    auto url = output_of(
        {"bash", (source_dir_ / "backend" / "scripts" / "cluster.sh").string(), "url", (data_dir_ / "db").string()});
    if (!url) return {};
    while (!url->empty() && (url->back() == '\n')) url->pop_back();
    return *url;
}

std::optional<std::vector<std::vector<std::string>>> LocalBackend::query(const std::string& sql,
                                                                         std::string* failure) const {
    auto output = output_of({"psql", "--no-psqlrc", "--quiet", "--no-align", "--tuples-only", "--field-separator=\t",
                             "--set", "ON_ERROR_STOP=1", "--dbname", database_url(), "--command", sql});
    if (!output) {
        if (failure) *failure = "psql failed for: " + sql;
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(*output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}

std::optional<std::string> LocalBackend::admin(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {program_.string(), "admin",
                                        "--database",      database_url(),
                                        "--storage",       (data_dir_ / "storage").string(),
                                        "--mailbox",       (data_dir_ / "mailbox").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return output_of(command);
}

}  // namespace larkspire::testing
