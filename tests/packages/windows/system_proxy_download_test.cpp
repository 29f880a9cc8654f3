// Downloads through the proxy that the current user's Internet Settings name, written into the
// prefix's registry as the settings dialog writes them, to a real tinyproxy (tinyproxy.sh).
// winsock2.h before windows.h, as the test server's httplib wants it.
#include <winsock2.h>
// After winsock2.h.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "packages/download.h"
#include "packages/support/test_http_server.h"
#include "platform/support/scoped_environment.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::packages {
namespace {

using testing::ScopedEnvironment;
using testing::TestHttpServer;
using namespace std::chrono_literals;

// Under HKEY_CURRENT_USER; the constructor creates the key if it is absent.
constexpr const wchar_t* connections_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* settings_value = L"DefaultConnectionSettings";

// The flags of DefaultConnectionSettings.
enum ConnectionFlags : DWORD { direct = 1, manual_proxy = 2, configuration_script = 4 };

// Flags default to direct alone, which names neither a proxy nor a script.
struct ConnectionSettings {
    DWORD flags = direct;
    std::string proxy;
    std::string bypass;
    std::string script;
};

// The direct flag stays set beside manual_proxy, and the script address is left empty.
ConnectionSettings manual(std::string proxy, std::string bypass = "") {
    return {.flags = direct | manual_proxy, .proxy = std::move(proxy), .bypass = std::move(bypass), .script = ""};
}

// The value's layout: a version, a change counter, the flags, then the proxy, the bypass list and
// the script's address, each as its length and its characters, and room the dialog leaves zero.
std::vector<BYTE> settings_record(const ConnectionSettings& settings) {
    std::vector<BYTE> record;
    // Appends a 32-bit number least significant byte first: 0x46 gives the bytes 46 00 00 00.
    auto number = [&](DWORD value) {
        for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<BYTE>(value >> shift));
    };
    // A string is its byte count and then its bytes, with no terminator; an empty string is just
    // four zero bytes.
    auto text = [&](const std::string& value) {
        number(static_cast<DWORD>(value.size()));
        record.insert(record.end(), value.begin(), value.end());
    };
    number(0x46);
    number(1);
    number(settings.flags);
    text(settings.proxy);
    text(settings.bypass);
    text(settings.script);
    record.resize(record.size() + 32, 0);
    return record;
}

// The user's connection settings for one test; what was there before is put back at the end.
class ScopedConnectionSettings {
public:
    explicit ScopedConnectionSettings(const ConnectionSettings& settings) {
        // Opened for reading as well as writing, because the old value is read before it is
        // replaced and is written back in the destructor.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, connections_key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot open the Internet Settings' connections key");
        }
        // The first query passes no buffer and only learns the size; a buffer is made and filled
        // only when the value exists, so old_ stays empty when there was none.
        DWORD size = 0;
        if (RegQueryValueExW(key_, settings_value, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            old_.emplace(size);
            RegQueryValueExW(key_, settings_value, nullptr, nullptr, old_->data(), &size);
        }
        const auto record = settings_record(settings);
        // Throwing here means the destructor never runs, and at this point the value has not been
        // changed.
        if (RegSetValueExW(key_, settings_value, 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size())) !=
            ERROR_SUCCESS) {
            throw std::runtime_error("cannot write DefaultConnectionSettings");
        }
    }
    // Writes the earlier bytes back, or deletes the value if there was none, so each test leaves
    // the user's settings as it found them.
    ~ScopedConnectionSettings() {
        if (old_) {
            RegSetValueExW(key_, settings_value, 0, REG_BINARY, old_->data(), static_cast<DWORD>(old_->size()));
        } else {
            RegDeleteValueW(key_, settings_value);
        }
        RegCloseKey(key_);
    }
    // A copy would restore the value and close the same key a second time.
    ScopedConnectionSettings(const ScopedConnectionSettings&) = delete;
    ScopedConnectionSettings& operator=(const ScopedConnectionSettings&) = delete;

private:
    HKEY key_ = nullptr;
    std::optional<std::vector<BYTE>> old_;
};

std::string text_of(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class SystemProxyDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // tinyproxy.sh leaves the proxy's port in this file; without it the test stops here.
        std::ifstream port_file(LARKSPIRE_TEST_PROXY_DIR "/port");
        ASSERT_TRUE(port_file >> proxy_port) << "tinyproxy's port: " LARKSPIRE_TEST_PROXY_DIR "/port (tinyproxy.sh)";
        // Answers /file/NAME with "arrived NAME", so a download's body and its line in the proxy's
        // log can both be matched to NAME.
        server.routes().Get(R"(/file/(.+))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("arrived " + std::string(request.matches[1]), "application/zip");
        });
        // A PAC script that sends every URL to the tinyproxy; proxy() is read when the request is
        // served, after SetUp has read the port.
        server.routes().Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content("function FindProxyForURL(url, host) { return \"PROXY " + proxy() + "\"; }",
                                 "application/x-ns-proxy-autoconfig");
        });
        server.start();
    }

    std::string proxy() const { return "127.0.0.1:" + std::to_string(proxy_port); }
    static std::string proxy_log() { return testing::read_text(LARKSPIRE_TEST_PROXY_DIR "/tinyproxy.log"); }

    // The body of /file/NAME from the server, addressed by `host`.
    static std::string fetch(const TestHttpServer& from, const std::string& host, const std::string& name) {
        const std::string url = "http://" + host + ":" + std::to_string(from.port()) + "/file/" + name;
        auto body = download_package(url, {.connect = 10s, .stall = 10s});
        // A failure becomes text starting with "failed: ", so a failed comparison also shows the
        // error.
        return body ? text_of(*body) : "failed: " + std::string(body.error().text);
    }

    // The proxy variables of the environment, which come first, are not there.
    ScopedEnvironment http_proxy{"http_proxy", std::nullopt};
    ScopedEnvironment https_proxy{"https_proxy", std::nullopt};
    ScopedEnvironment all_proxy{"all_proxy", std::nullopt};
    ScopedEnvironment no_proxy{"no_proxy", std::nullopt};
    // Read from the port file in SetUp.
    int proxy_port = 0;
    TestHttpServer server;
};

// Each case writes its own settings and downloads under a fresh name, so the log, which grows
// across cases, is searched only for that case's path.
TEST_F(SystemProxyDownload, the_manual_proxy_carries_every_host_its_bypass_list_does_not_name) {
    struct Case {
        std::string bypass;
        std::string host;
        bool through_proxy;
    };
    const Case cases[] = {
        {"", "localhost", true},
        {"localhost", "localhost", false},
        {"<local>", "localhost", false},  // a name without a dot
        {"<local>", "127.0.0.1", true},   // an address is no such name
        {"127.*", "127.0.0.1", false},    // a range by wildcard
        {"*.example.test;10.*", "localhost", true},
        {"*.example.test, localhost", "localhost", false},
    };
    int index = 0;
    for (const auto& [bypass, host, through_proxy] : cases) {
        // Gives the names case-1, case-2 and so on, one per case.
        const std::string name = "case-" + std::to_string(++index);
        // Lives for one iteration, so each case's settings are removed before the next case writes
        // its own.
        ScopedConnectionSettings settings(manual(proxy(), bypass));
        EXPECT_EQ(fetch(server, host, name), "arrived " + name) << bypass << " / " << host;
        // The request went through the proxy exactly when the proxy's log holds this case's path.
        EXPECT_EQ(proxy_log().find("/file/" + name) != std::string::npos, through_proxy)
            << "bypass list \"" << bypass << "\", host " << host << "\n"
            << proxy_log();
    }
}

// A TLS server with certificates made for this test; the proxy sees only a CONNECT line for the
// tunnel, so the log is searched for that line and not for the path.
TEST_F(SystemProxyDownload, an_https_address_goes_through_a_tunnel_of_the_manual_proxy) {
    ::larkspire::testing::ScratchFolder folder;
    testing::TestCertificates certificates(folder.path());
    TestHttpServer secure(certificates);
    secure.routes().Get("/package.zip", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("through the tunnel", "application/zip");
    });
    secure.start();
    // "https=HOST:PORT" names a proxy for https addresses only.
    ScopedConnectionSettings settings(manual("https=" + proxy()));
    // Kept in a named string because trusted_certificates takes a C string, which must stay valid
    // through the download.
    const std::string authority = certificates.authority.string();
    auto body = download_package(secure.url("/package.zip"),
                                 {.connect = 10s, .stall = 10s, .trusted_certificates = authority.c_str()});
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(text_of(*body), "through the tunnel");
    const std::string tunnel = "CONNECT " + std::string(testing::test_host) + ":" + std::to_string(secure.port());
    EXPECT_NE(proxy_log().find(tunnel), std::string::npos) << proxy_log();
}

// A plain http download under that same https-only setting must leave no line in the proxy's log.
TEST_F(SystemProxyDownload, a_proxy_named_for_https_only_leaves_http_direct) {
    ScopedConnectionSettings settings(manual("https=" + proxy()));
    EXPECT_EQ(fetch(server, "localhost", "plain-http"), "arrived plain-http");
    EXPECT_EQ(proxy_log().find("/file/plain-http"), std::string::npos) << proxy_log();
}

// Nothing listens on port 1, so a download through the settings' proxy would fail; success
// together with the logged path shows that the environment's proxy was used.
TEST_F(SystemProxyDownload, the_environments_proxy_comes_before_the_settings) {
    // The settings name a port nobody listens on; the environment names the real proxy.
    ScopedConnectionSettings settings(manual("127.0.0.1:1"));
    ScopedEnvironment environment("http_proxy", "http://" + proxy());
    EXPECT_EQ(fetch(server, "localhost", "from-environment"), "arrived from-environment");
    EXPECT_NE(proxy_log().find("/file/from-environment"), std::string::npos) << proxy_log();
}

// No manual proxy is named, so a logged path can only come from the script that this test server
// serves.
TEST_F(SystemProxyDownload, a_configuration_script_chooses_the_proxy) {
    ScopedConnectionSettings settings(
        {.flags = direct | configuration_script, .proxy = "", .bypass = "", .script = server.url("/proxy.pac")});
    EXPECT_EQ(fetch(server, "localhost", "by-script"), "arrived by-script");
    EXPECT_NE(proxy_log().find("/file/by-script"), std::string::npos) << proxy_log();
}

}  // namespace
}  // namespace larkspire::packages
