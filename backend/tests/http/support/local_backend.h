// The real local backend for the HTTP tests: scripts/local-backend.sh on a free port with a data
// folder of its own (private PostgreSQL cluster, migrations, demo data, larkspire-backend), shared
// by every test of one program and stopped at the end.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/local_backend.h"
#include "testing/scratch_folder.h"

namespace larkspire::backend::testing {

inline constexpr const char* publishable_key = "sb_publishable_development_key";
inline constexpr const char* demo_email = "demo@larkspire.test";
inline constexpr const char* demo_password = "Larkspire-Demo-1";
inline constexpr const char* demo_user_id = "0d3e0000-0000-4000-8000-0000000000a1";
inline constexpr const char* demo_org_id = "0d3e0000-0000-4000-8000-000000000001";

struct Answer {
    int status = 0;  // 0: no answer at all
    std::string body;
    httplib::Headers headers;
    [[nodiscard]] nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class LocalBackend {
public:
    // Started once per test program; a backend that cannot start fails every test that uses it.
    static LocalBackend& shared();

    [[nodiscard]] bool ready() const { return failure_.empty(); }
    [[nodiscard]] const std::string& start_failure() const { return failure_; }
    [[nodiscard]] int port() const { return process_.port(); }
    [[nodiscard]] const std::filesystem::path& data() const { return process_.data(); }
    [[nodiscard]] const std::string& database_url() const { return process_.database_url(); }

    // A request with the publishable key (unless `headers` sets its own apikey) and, when given,
    // the bearer token.
    [[nodiscard]] Answer request(const std::string& method, const std::string& path, const std::string& body = "",
                                 const std::string& bearer = "", httplib::Headers headers = {}) const;
    // Signs in by password; the session answer (status 200) or the failure's answer.
    [[nodiscard]] Answer sign_in(const std::string& email, const std::string& password) const;

    // The code of the latest message to `email` in the mailbox, if any.
    [[nodiscard]] std::optional<std::string> latest_code(const std::string& email) const;
    [[nodiscard]] std::size_t messages_to(const std::string& email) const;

    // psql against the instance's database: the unaligned output of `sql`.
    std::string sql(const std::string& sql) const;
    // larkspire-backend admin with the database, storage and mailbox of this backend; its output.
    [[nodiscard]] std::optional<std::string> admin(const std::vector<std::string>& arguments) const;

    // The instance's token-signing secret (to make expired or forged tokens).
    [[nodiscard]] std::string jwt_secret() const;

private:
    LocalBackend();
    larkspire::testing::ScratchFolder scratch_;
    larkspire::testing::LocalBackendProcess process_;
    std::string failure_;
};

// A fresh e-mail address for one test, so tests do not share rate limits or codes.
[[nodiscard]] std::string unique_email(const std::string& label);

}  // namespace larkspire::backend::testing
