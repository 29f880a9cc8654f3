// Which backends the page may reach: the production policy admits only the hosted project, the
// development policy of a development run also the local backend on 127.0.0.1:54321.
#include <gtest/gtest.h>

#include <string>

#include "webdriver_client.h"

namespace larkspire::testing {
namespace {

constexpr const char* local_backend = "http://127.0.0.1:54321/auth/v1/health";

// Fetches `address` from the page; answers the address the policy blocked, or null. Whether the
// fetch itself succeeds does not matter (nothing need listen): a blocked fetch never leaves the page.
nlohmann::json blocked_by_the_policy(const std::string& program, const std::string& address) {
    WebDriverSession session(program);
    if (!session.ready()) {
        ADD_FAILURE() << "no WebDriver session on " << program << ": " << session.failure();
        return "no session";
    }
    session.navigate("app://localhost/");
    return session.execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        let blocked = null;
        document.addEventListener("securitypolicyviolation", (event) => { blocked = event.blockedURI; });
        fetch(arguments[0]).catch(() => null).then(() => setTimeout(() => done(blocked), 200));
    )JS",
                                 {address});
}

TEST(PagePolicy, the_production_policy_blocks_the_local_backend) {
    EXPECT_EQ(blocked_by_the_policy(LARKSPIRE_AUTOMATED_PROGRAM, local_backend), local_backend);
}

TEST(PagePolicy, the_development_policy_with_the_embedded_files_admits_the_local_backend) {
    EXPECT_EQ(blocked_by_the_policy(LARKSPIRE_AUTOMATED_DEVELOPMENT_PROGRAM, local_backend), nullptr);
    // Only that one: any other local port stays blocked.
    EXPECT_EQ(blocked_by_the_policy(LARKSPIRE_AUTOMATED_DEVELOPMENT_PROGRAM, "http://127.0.0.1:54322/"),
              "http://127.0.0.1:54322/");
}

}  // namespace
}  // namespace larkspire::testing
