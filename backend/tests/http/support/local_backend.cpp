#include "support/local_backend.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "testing/ended_program.h"

extern char** environ;

namespace larkspire::backend::testing {

using larkspire::testing::output_of;

namespace {

int free_port() {
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(socket_fd);
    return port;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

LocalBackend& LocalBackend::shared() {
    static LocalBackend backend;
    return backend;
}

LocalBackend::LocalBackend() {
    std::string pattern = (std::filesystem::temp_directory_path() / "larkspire-backend-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        failure_ = "cannot create a scratch folder";
        return;
    }
    scratch_ = pattern;
    // The cluster's owner (postgres, when the tests run as root) must pass through.
    std::filesystem::permissions(scratch_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
    data_ = scratch_ / "data";
    port_ = free_port();
    const std::string script = LARKSPIRE_SOURCE_DIR "/scripts/local-backend.sh";
    const std::string log = (scratch_ / "local-backend.log").string();
    const std::vector<std::string> command = {
        "bash",
        "-c",
        "exec bash \"$0\" --data \"$1\" --port \"$2\" --backend \"$3\" >\"$4\" 2>&1",
        script,
        data_.string(),
        std::to_string(port_),
        LARKSPIRE_BACKEND_BINARY,
        log};
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ) != 0) {
        failure_ = "cannot start scripts/local-backend.sh";
        return;
    }
    script_pid_ = pid;
    httplib::Client client("127.0.0.1", port_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto answer = client.Get("/auth/v1/health"); answer && answer->status == 200) {
            ready_ = true;
            database_url_ = cluster_url();
            return;
        }
        int status = 0;
        if (::waitpid(script_pid_, &status, WNOHANG) == script_pid_) {
            script_pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    failure_ = "the local backend did not start; its output:\n" + read_file(log) + "\ninstance log:\n" +
               read_file(data_ / "instance.log");
}

LocalBackend::~LocalBackend() {
    if (script_pid_ > 0) {
        ::kill(script_pid_, SIGTERM);
        int status = 0;
        ::waitpid(script_pid_, &status, 0);
    }
    std::error_code ignored;
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ignored);
}

std::string LocalBackend::cluster_url() const {
    auto url = output_of({"bash", LARKSPIRE_SOURCE_DIR "/backend/scripts/cluster.sh", "url", (data_ / "db").string()})
                   .value_or("");
    while (!url.empty() && url.back() == '\n') url.pop_back();
    return url;
}

Answer LocalBackend::request(const std::string& method, const std::string& path, const std::string& body,
                             const std::string& bearer, httplib::Headers headers) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(30));
    if (headers.find("apikey") == headers.end()) headers.emplace("apikey", publishable_key);
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    request.body = body;
    if (!body.empty() && request.headers.find("Content-Type") == request.headers.end()) {
        request.headers.emplace("Content-Type", "application/json");
    }
    auto result = client.send(request);
    if (!result) return {};
    return {result->status, result->body, result->headers};
}

Answer LocalBackend::sign_in(const std::string& email, const std::string& password) const {
    return request("POST", "/auth/v1/token?grant_type=password",
                   nlohmann::json{{"email", email}, {"password", password}}.dump());
}

std::optional<std::string> LocalBackend::latest_code(const std::string& email) const {
    std::optional<std::string> code;
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(data_ / "mailbox", ignored))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    static const std::regex code_line(R"(\nCode: (\d{6})\n)");
    for (const auto& file : files) {
        const auto text = read_file(file);
        std::smatch match;
        if (text.starts_with("To: " + email + "\n") && std::regex_search(text, match, code_line)) code = match[1];
    }
    return code;
}

std::size_t LocalBackend::messages_to(const std::string& email) const {
    std::size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(data_ / "mailbox", ignored)) {
        if (read_file(entry.path()).starts_with("To: " + email + "\n")) ++count;
    }
    return count;
}

std::string LocalBackend::sql(const std::string& statement) const {
    return output_of(
               {"psql", "--no-psqlrc", "-At", "-v", "ON_ERROR_STOP=1", "--dbname", database_url(), "-c", statement})
        .value_or("<psql failed>");
}

std::optional<std::string> LocalBackend::admin(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {LARKSPIRE_BACKEND_BINARY,
                                        "admin",
                                        "--database",
                                        database_url(),
                                        "--storage",
                                        (data_ / "storage").string(),
                                        "--mailbox",
                                        (data_ / "mailbox").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return output_of(command);
}

std::string LocalBackend::jwt_secret() const {
    auto secret = read_file(data_ / "jwt-secret");
    while (!secret.empty() && secret.back() == '\n') secret.pop_back();
    return secret;
}

std::string unique_email(const std::string& label) {
    static std::atomic<int> counter = 0;
    return label + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "@larkspire.test";
}

}  // namespace larkspire::backend::testing
