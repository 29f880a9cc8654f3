// The local backend of one road: scripts/local-backend.sh with a fresh data folder, started in the
// road's private network on the fixed port, stopped on demand (a road may take it away on purpose).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::testing {

struct MailMessage {
    std::string to;
    std::string subject;
    std::string body;
    // The first run of six digits in the body.
    std::string code;
};

class LocalBackend {
public:
    static constexpr int port = 54321;

    LocalBackend(std::filesystem::path source_dir, std::filesystem::path backend_program,
                 std::filesystem::path data_dir);
    ~LocalBackend();
    LocalBackend(const LocalBackend&) = delete;
    LocalBackend& operator=(const LocalBackend&) = delete;

    // Lays a copy of demo data that an earlier start seeded (and a stop left whole) into the data
    // folder, so the start skips the seeding; the reason when it cannot.
    [[nodiscard]] std::optional<std::string> take_seeded_data(const std::filesystem::path& seeded);
    // Starts it and waits until its health check answers; the reason (with its log's end) when not.
    [[nodiscard]] std::optional<std::string> start();
    // Stops the instance and its database, and waits until the port no longer answers.
    void stop();
    [[nodiscard]] bool answers() const;

    // The mailbox's messages to `address`, oldest first.
    [[nodiscard]] std::vector<MailMessage> mail_to(const std::string& address) const;
    // Runs SQL as the database's superuser; rows of tab-separated fields, or the reason it failed.
    [[nodiscard]] std::optional<std::vector<std::vector<std::string>>> query(const std::string& sql,
                                                                             std::string* failure = nullptr) const;
    // Runs an administration command of the instance (`larkspire-backend admin ... <arguments>`).
    [[nodiscard]] std::optional<std::string> admin(const std::vector<std::string>& arguments) const;

    [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
    [[nodiscard]] std::string database_url() const;
    [[nodiscard]] std::filesystem::path log_file() const { return data_dir_.string() + ".log"; }

private:
    std::filesystem::path source_dir_;
    std::filesystem::path program_;
    std::filesystem::path data_dir_;
    pid_t process_ = -1;
};

}  // namespace larkspire::testing
