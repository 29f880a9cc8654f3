/*
 * Gives tests a TLS server: the constructor runs the certificate script on the folder and records
 * the authority, server certificate and key paths it creates there, tls_server builds an httplib
 * SSLServer from the certificate and key, and tls_front returns null.
 */
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "packages/support/test_tls.h"

namespace larkspire::testing {

TestCertificates::TestCertificates(const std::filesystem::path& folder)
    : authority(folder / "authority.pem"), certificate(folder / "server.pem"), key(folder / "server.key") {
    const std::string command =
        "bash '" LARKSPIRE_TEST_CERTIFICATE_SCRIPT "' '" + folder.string() + "' >/dev/null 2>&1";
    // The script's output is discarded, so a nonzero exit status is the only sign of failure; the
    // exception carries the whole command so it can be rerun by hand.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("test certificates: failed: " + command);
}

std::unique_ptr<httplib::Server> tls_server(const TestCertificates& tls) {
    return std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str());
}

// Gives no front object and leaves the int argument untouched.
std::shared_ptr<void> tls_front(const TestCertificates&, int&) { return nullptr; }

}  // namespace larkspire::testing
