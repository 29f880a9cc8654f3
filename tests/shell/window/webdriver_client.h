// A small WebDriver client for the window tests: starts WebKitWebDriver on a free local port,
// opens one session on a program, and runs scripts in its page.
#pragma once

#include <sys/types.h>

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::testing {

// A loopback port that was free a moment ago.
[[nodiscard]] int free_local_port();

class WebDriverSession {
public:
    // Starts the driver and a session on `program`; `failure()` says why when it did not.
    explicit WebDriverSession(const std::string& program);
    // A program started by the test with WEBKIT_INSPECTOR_SERVER=ADDRESS ("127.0.0.1:PORT").
    struct RunningProgram {
        std::string inspector_address;
    };
    // Starts the driver on that program and opens a session on it.
    explicit WebDriverSession(const RunningProgram& target);
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    [[nodiscard]] bool ready() const { return !session_id_.empty(); }
    [[nodiscard]] const std::string& failure() const { return failure_; }

    // The command's "value", or the driver's error object under "error".
    nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
    nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // The script calls `done(value)` (the last argument) when finished.
    nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    void navigate(const std::string& url);
    // Ends the session (the driver closes the program) and opens a new one on the same program.
    bool restart_program();

    // The capabilities the session was opened with ("browserVersion": the program's version).
    [[nodiscard]] const nlohmann::json& capabilities() const { return capabilities_; }

private:
    void start(std::vector<std::string> driver_arguments, const nlohmann::json& browser_options);

    bool open_session();

    nlohmann::json browser_options_;
    pid_t driver_ = -1;
    nlohmann::json capabilities_;
    std::optional<httplib::Client> client_;
    std::string session_id_;
    std::string failure_;
};

}  // namespace larkspire::testing
