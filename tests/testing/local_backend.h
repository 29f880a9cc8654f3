// The local backend as every test starts it: scripts/local-backend.sh with the backend this build
// made, on one port and with one data folder, its output in a log beside that folder. Started and
// awaited in one place; stopped as a person stops it (SIGTERM), which stops its database too.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::testing {

class LocalBackendProcess {
public:
    LocalBackendProcess(std::filesystem::path data, int port);
    ~LocalBackendProcess();
    LocalBackendProcess(const LocalBackendProcess&) = delete;
    LocalBackendProcess& operator=(const LocalBackendProcess&) = delete;

    // Starts it and waits until its health check answers; the reason, with the ends of its output
    // and of the instance's log, when it does not.
    [[nodiscard]] std::optional<std::string> start();
    // Stops the instance and its database, and waits until the port no longer answers.
    void stop();
    [[nodiscard]] bool answers() const;

    [[nodiscard]] const std::filesystem::path& data() const { return data_; }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::filesystem::path log_file() const { return data_.string() + ".log"; }
    // The database's connection URL, known once the start succeeded.
    [[nodiscard]] const std::string& database_url() const { return database_url_; }
    // `larkspire-backend admin` with this instance's database, storage and mailbox; its output.
    [[nodiscard]] std::optional<std::string> admin(const std::vector<std::string>& arguments) const;

private:
    std::filesystem::path data_;
    int port_;
    std::string database_url_;
    pid_t process_ = -1;
};

}  // namespace larkspire::testing
