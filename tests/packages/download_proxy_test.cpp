/*
 * Exercises download_package through a TestProxy that the client finds in the https_proxy
 * environment variables. The fixture runs two TLS servers that share one test authority, and
 * signer's /signed redirects to storage's /package.zip, so a full download opens two proxy
 * tunnels. download_through sets the variables only for its own scope and passes the authority
 * file as the trusted certificates. The tests check the body and the proxy's log, a proxy that
 * refuses the second tunnel, and that certificates are still checked behind a proxy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages/download.h"
#include "packages/support/test_http_server.h"
#include "packages/support/test_proxy.h"
#include "platform/support/scoped_environment.h"
#include "testing/scratch_folder.h"

namespace larkspire::packages {
namespace {

using testing::ScopedEnvironment;
using testing::ScratchFolder;
using testing::TestCertificates;
using testing::TestHttpServer;
using testing::TestProxy;
using namespace std::chrono_literals;

// Short, so that a refused TLS handshake does not hold up the test.
constexpr DownloadSettings short_timeouts{.connect = 2s, .stall = 1s};

std::string text_of(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Through a real proxy, set the way users set one; the signed address redirects to another https
// origin, so the client asks the proxy for a second tunnel.
class DownloadThroughProxy : public ::testing::Test {
protected:
    void SetUp() override {
        storage.routes().Get("/package.zip", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content("through the proxy", "application/zip");
        });
        signer.routes().Get("/signed", [&](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(storage.url("/package.zip"), 302);
        });
        storage.start();
        signer.start();
    }

    // Both spellings of each variable are set or removed, so every host goes through the proxy
    // whichever spelling the client reads.
    Result<std::vector<std::byte>> download_through(const TestProxy& proxy) {
        ScopedEnvironment https_proxy("https_proxy", proxy.url());
        ScopedEnvironment upper_https_proxy("HTTPS_PROXY", proxy.url());
        ScopedEnvironment no_proxy("no_proxy", std::nullopt);
        ScopedEnvironment upper_no_proxy("NO_PROXY", std::nullopt);
        // This string must outlive the call, because trusted_certificates receives only its c_str
        // pointer.
        const std::string authority = certificates.authority.string();
        return download_package(signer.url("/signed"),
                                {.connect = 5s, .stall = 5s, .trusted_certificates = authority.c_str()});
    }

    // Member order matters: folder is built first, then certificates inside it, then the two
    // servers that use them.
    ScratchFolder folder;
    TestCertificates certificates{folder.path()};
    TestHttpServer signer{certificates};
    TestHttpServer storage{certificates};
};

TEST_F(DownloadThroughProxy, a_redirect_to_another_https_origin_arrives) {
    TestProxy proxy(folder.path());
    auto body = download_through(proxy);
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(text_of(*body), "through the proxy");
    // Both tunnels went through the proxy.
    const std::string log = proxy.log();
    EXPECT_NE(log.find(std::string(testing::test_host) + ":" + std::to_string(signer.port())), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string(testing::test_host) + ":" + std::to_string(storage.port())), std::string::npos)
        << log;
}

TEST_F(DownloadThroughProxy, a_proxy_that_refuses_the_second_tunnel_gives_the_connection_message) {
    // This proxy is limited to signer's port, so the redirect to storage cannot be tunnelled. That
    // failure surfaces as download_failed, not no_longer_available.
    TestProxy proxy(folder.path(), signer.port());
    auto body = download_through(proxy);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), messages::download_failed);
}

TEST_F(DownloadThroughProxy, certificates_are_still_checked) {
    TestProxy proxy(folder.path());
    ScopedEnvironment https_proxy("https_proxy", proxy.url());
    // Without trusted_certificates the test authority is unknown, so the download fails even
    // though the proxy relays the connection.
    auto body = download_package(signer.url("/signed"), short_timeouts);  // the system's authorities only
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), messages::download_failed);
}

}  // namespace
}  // namespace larkspire::packages
