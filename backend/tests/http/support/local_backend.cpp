/*
 * Starts one shared local backend process for the HTTP tests and gives them helpers to call it and
 * inspect it. The singleton's constructor picks a free loopback port and starts the process in a
 * scratch data folder. A failed start is kept as a message rather than thrown, so `ready()` and
 * `start_failure()` report it to each test. Requests go over a fresh HTTP client per call. The
 * mailbox, database and secret helpers read the same data folder or database URL that the process
 * was started with.
 */
#include "support/local_backend.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>

#include "testing/ended_program.h"
#include "testing/file_text.h"

namespace larkspire::backend::testing {

using larkspire::testing::output_of;
using larkspire::testing::read_text;

namespace {

// Binding to port 0 makes the kernel pick a free loopback port, which `getsockname` then reads
// back. The socket is closed before returning, so only the number is kept. If the bind or the
// lookup fails, the result is 0.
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

}  // namespace

// A function-local static is built on the first call and is shared by every later call in the
// program.
LocalBackend& LocalBackend::shared() {
    static LocalBackend backend;
    return backend;
}

// `scratch_` is declared before `process_`, so it is already built when `scratch_ / "data"` is
// evaluated here.
LocalBackend::LocalBackend() : process_(scratch_ / "data", free_port()) {
    if (auto failure = process_.start()) failure_ = "the local backend did not start: " + *failure;
}

Answer LocalBackend::request(const std::string& method, const std::string& path, const std::string& body,
                             const std::string& bearer, httplib::Headers headers) const {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(std::chrono::seconds(30));
    // The publishable key is the default. A caller's own `apikey` header is left as it is.
    if (headers.find("apikey") == headers.end()) headers.emplace("apikey", publishable_key);
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    request.body = body;
    // A non-empty body without a Content-Type is sent as JSON.
    if (!body.empty() && request.headers.find("Content-Type") == request.headers.end()) {
        request.headers.emplace("Content-Type", "application/json");
    }
    auto result = client.send(request);
    // A failed send, such as a refused connection or a 30-second read timeout, gives the default
    // Answer with status 0.
    if (!result) return {};
    return {result->status, result->body, result->headers};
}

Answer LocalBackend::sign_in(const std::string& email, const std::string& password) const {
    return request("POST", "/auth/v1/token?grant_type=password",
                   nlohmann::json{{"email", email}, {"password", password}}.dump());
}

// A missing mailbox folder sets `ignored` and yields no entries, so the result is nullopt. The
// paths are sorted and every match overwrites `code`. For example, if `a` holds code 111111 and
// `b` holds code 222222 for the same address, the result is 222222.
std::optional<std::string> LocalBackend::latest_code(const std::string& email) const {
    std::optional<std::string> code;
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(data() / "mailbox", ignored))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    // The six digits must stand alone on their own line after "Code: ".
    static const std::regex code_line(R"(\nCode: (\d{6})\n)");
    for (const auto& file : files) {
        const auto text = read_text(file);
        std::smatch match;
        if (text.starts_with("To: " + email + "\n") && std::regex_search(text, match, code_line)) code = match[1];
    }
    return code;
}

std::size_t LocalBackend::messages_to(const std::string& email) const {
    std::size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(data() / "mailbox", ignored)) {
        if (read_text(entry.path()).starts_with("To: " + email + "\n")) ++count;
    }
    return count;
}

// `-At` prints unaligned rows without headers, and `ON_ERROR_STOP=1` makes a failing statement end
// psql with an error. When `output_of` gives no value, the result is the fixed text "<psql
// failed>".
std::string LocalBackend::sql(const std::string& statement) const {
    return output_of(
               {"psql", "--no-psqlrc", "-At", "-v", "ON_ERROR_STOP=1", "--dbname", database_url(), "-c", statement})
        .value_or("<psql failed>");
}

std::optional<std::string> LocalBackend::admin(const std::vector<std::string>& arguments) const {
    return process_.admin(arguments);
}

std::string LocalBackend::jwt_secret() const {
    auto secret = read_text(data() / "jwt-secret");
    while (!secret.empty() && secret.back() == '\n') secret.pop_back();
    return secret;
}

std::string unique_email(const std::string& label) {
    static std::atomic<int> counter = 0;
    return label + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "@larkspire.test";
}

}  // namespace larkspire::backend::testing
