// The local backend of one road: scripts/local-backend.sh with a fresh data folder, started in the
// road's private network on the fixed port, stopped on demand (a road may take it away on purpose).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/local_backend.h"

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

    explicit LocalBackend(const std::filesystem::path& data_dir) : process_(data_dir, port) {}

    // Lays a copy of demo data that an earlier start seeded (and a stop left whole) into the data
    // folder, so the start skips the seeding; the reason when it cannot.
    [[nodiscard]] std::optional<std::string> take_seeded_data(const std::filesystem::path& seeded);
    [[nodiscard]] std::optional<std::string> start() { return process_.start(); }
    void stop() { process_.stop(); }
    [[nodiscard]] bool answers() const { return process_.answers(); }

    // The mailbox's messages to `address`, oldest first.
    [[nodiscard]] std::vector<MailMessage> mail_to(const std::string& address) const;
    // Runs SQL as the database's superuser; rows of tab-separated fields, or the reason it failed.
    [[nodiscard]] std::optional<std::vector<std::vector<std::string>>> query(const std::string& sql,
                                                                             std::string* failure = nullptr) const;
    [[nodiscard]] std::optional<std::string> admin(const std::vector<std::string>& arguments) const {
        return process_.admin(arguments);
    }

    [[nodiscard]] const std::filesystem::path& data_dir() const { return process_.data(); }
    [[nodiscard]] std::filesystem::path log_file() const { return process_.log_file(); }

private:
    LocalBackendProcess process_;
};

}  // namespace larkspire::testing
