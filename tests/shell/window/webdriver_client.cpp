/*
 * Starts a WebKitWebDriver process on a loopback port, waits until it answers /status, and then
 * opens one WebDriver session that either launches a program binary or attaches to a running
 * program through its inspector address. Every step after picking the port can fail; each failure
 * leaves its reason in failure_ and no session id. Commands go over HTTP to /session/<id>/… and
 * answer the reply's "value", or an object with an "error" member. The destructor deletes the
 * session and ends the driver, escalating from SIGTERM to SIGKILL after 10 s.
 */
#include "webdriver_client.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testing/bounded_wait.h"

extern char** environ;

namespace larkspire::testing {

namespace {

using namespace std::chrono_literals;

// What one WebDriver command may take, the new session included.
constexpr std::chrono::seconds command_limit = 120s;

}  // namespace

// sin_port stays 0 from the value-initialization, so bind lets the kernel choose a free loopback
// port, which getsockname reads back. The socket is closed before returning, so the port is only
// known to be free at that moment; the driver binds it afterwards.
int free_local_port() {
    int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    ::close(socket_fd);
    return port;
}

// The driver launches the program itself, with no arguments, as each new session's browser.
WebDriverSession::WebDriverSession(const std::string& program) {
    start({}, {{"binary", program}, {"args", nlohmann::json::array()}});
}

// The driver attaches to a program that is already running; no browser options are needed.
WebDriverSession::WebDriverSession(const RunningProgram& target) {
    start({"--target=" + target.inspector_address}, nlohmann::json::object());
}

// The --port argument goes first. The argv entries point into driver_arguments' own strings, which
// outlive the posix_spawnp call. On a spawn failure driver_ becomes -1, so the destructor sends no
// signal, and client_ stays empty.
void WebDriverSession::start(std::vector<std::string> driver_arguments, const nlohmann::json& browser_options) {
    browser_options_ = browser_options;
    int port = free_local_port();
    driver_arguments.insert(driver_arguments.begin(), "--port=" + std::to_string(port));
    std::vector<char*> argv{const_cast<char*>("WebKitWebDriver")};
    for (auto& argument : driver_arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&driver_, "WebKitWebDriver", nullptr, nullptr, argv.data(), environ) != 0) {
        driver_ = -1;
        failure_ = "WebKitWebDriver could not be started";
        return;
    }
    client_.emplace("127.0.0.1", port);
    client_->set_connection_timeout(10, 0);
    // A new session starts the program and loads its page: on a loaded machine with sanitizers that
    // alone takes tens of seconds. Every command is bounded by this too.
    client_->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(command_limit).count(), 0);
    // The driver needs time before it listens, so /status is polled every 50 ms for up to 30 s.
    const bool up = wait_until(
        30s,
        [&] {
            auto status = client_->Get("/status");
            return status && status->status == 200;
        },
        50ms);
    // client_ exists from here on, but session_id_ stays empty, so commands address "/session/"
    // with no id.
    if (!up) {
        failure_ = "WebKitWebDriver did not answer its status within 30 s";
        return;
    }
    open_session();
}

bool WebDriverSession::open_session() {
    // A script may take long on a loaded machine: its limit is the command's, not WebDriver's 30 s.
    const auto script_limit = std::chrono::duration_cast<std::chrono::milliseconds>(command_limit).count() - 5000;
    nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", browser_options_}, {"timeouts", {{"script", script_limit}}}}}}}};
    auto created = client_->Post("/session", capabilities.dump(), "application/json");
    if (!created) {
        failure_ = "no answer to the new session within " + std::to_string(command_limit.count()) + " s";
        return false;
    }
    // Parsing without exceptions turns a body that is not JSON into a discarded value. That value
    // contains no "value", so it is reported as a refusal together with the raw body.
    auto answer = nlohmann::json::parse(created->body, nullptr, false);
    if (created->status != 200 || !answer.contains("value") || !answer["value"].contains("sessionId")) {
        failure_ = "the session was refused: " + created->body;
        return false;
    }
    session_id_ = answer["value"]["sessionId"].get<std::string>();
    capabilities_ = answer["value"].value("capabilities", nlohmann::json::object());
    return true;
}

// Needs a client, so it answers false when the driver never started. It deletes the current
// session if there is one, then opens a new session with the same stored browser options.
bool WebDriverSession::restart_program() {
    if (!client_) return false;
    if (!session_id_.empty()) client_->Delete("/session/" + session_id_);
    session_id_.clear();
    return open_session();
}

WebDriverSession::~WebDriverSession() {
    // A session is deleted only if one was opened, and the driver is signalled only if it was
    // spawned.
    if (!session_id_.empty()) client_->Delete("/session/" + session_id_);
    if (driver_ > 0) {
        ::kill(driver_, SIGTERM);
        int status = 0;
        if (!wait_until(
                10s, [&] { return ::waitpid(driver_, &status, WNOHANG) == driver_; }, 20ms)) {
            ::kill(driver_, SIGKILL);
            ::waitpid(driver_, &status, 0);
        }
    }
}

// GET and DELETE carry no body; every other method is sent as a POST, with a null body sent as
// "{}". Errors come in three kinds: no HTTP answer (with httplib's reason), a body without "value"
// (the raw body), or a non-200 status (the driver's value).
nlohmann::json WebDriverSession::command(const std::string& method, const std::string& path,
                                         const nlohmann::json& body) {
    std::string address = "/session/" + session_id_ + path;
    httplib::Result result = method == "GET" ? client_->Get(address)
                             : method == "DELETE"
                                 ? client_->Delete(address)
                                 : client_->Post(address, body.is_null() ? "{}" : body.dump(), "application/json");
    if (!result)
        return {{"error", "no answer to " + method + " " + path + " within " + std::to_string(command_limit.count()) +
                              " s (" + httplib::to_string(result.error()) + ")"}};
    auto answer = nlohmann::json::parse(result->body, nullptr, false);
    if (answer.is_discarded() || !answer.contains("value")) return {{"error", result->body}};
    if (result->status != 200) return {{"error", answer["value"]}};
    return answer["value"];
}

nlohmann::json WebDriverSession::execute(const std::string& script, const nlohmann::json& args) {
    return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

// In an async script the driver passes a callback as the last argument; the script must call it
// for the command to end.
nlohmann::json WebDriverSession::execute_async(const std::string& script, const nlohmann::json& args) {
    return command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

// The driver's answer is not looked at, so a failed navigation shows only in later commands.
void WebDriverSession::navigate(const std::string& url) { command("POST", "/url", {{"url", url}}); }

}  // namespace larkspire::testing
