// Which backends the page may reach: the production policy admits only the hosted project, the
// development policy of a development run also the local backend on 127.0.0.1:54321.
#include <gtest/gtest.h>

#include <string>

#include "webdriver_client.h"

namespace larkspire::testing {
namespace {

constexpr const char* local_backend = "http://127.0.0.1:54321/auth/v1/health";
constexpr const char* other_local_port = "http://127.0.0.1:54322/";

// Fetches each address from the page of `program`; answers, per address, the address the policy
// blocked, or null. Whether a fetch itself succeeds does not matter (nothing need listen): a blocked
// fetch never leaves the page.
nlohmann::json blocked_by_the_policy(const std::string& program, const nlohmann::json& addresses) {
    WebDriverSession session(program);
    if (!session.ready()) {
        ADD_FAILURE() << "no WebDriver session on " << program << ": " << session.failure();
        return "no session";
    }
    session.navigate("app://localhost/");
    return session.execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const blocked = new Set();
        document.addEventListener("securitypolicyviolation", (event) => blocked.add(event.blockedURI));
        Promise.all(arguments[0].map((address) => fetch(address).catch(() => null)))
          .then(() => setTimeout(() => done(arguments[0].map((address) => blocked.has(address) ? address : null)), 200));
    )JS",
                                 nlohmann::json::array({addresses}));
}

TEST(PagePolicy, the_production_policy_blocks_the_local_backend) {
    EXPECT_EQ(blocked_by_the_policy(LARKSPIRE_AUTOMATED_PROGRAM, nlohmann::json::array({local_backend})),
              nlohmann::json::array({local_backend}));
}

TEST(PagePolicy, the_development_policy_with_the_embedded_files_admits_the_local_backend_and_only_it) {
    EXPECT_EQ(blocked_by_the_policy(LARKSPIRE_AUTOMATED_DEVELOPMENT_PROGRAM,
                                    nlohmann::json::array({local_backend, other_local_port})),
              nlohmann::json::array({nullptr, other_local_port}));
}

}  // namespace
}  // namespace larkspire::testing
