// How the test server speaks TLS on each system (test_tls_openssl.cpp, test_tls_mbedtls.cpp).
#pragma once

#include <httplib.h>

#include <memory>

#include "packages/support/test_http_server.h"

namespace larkspire::testing {

// The server that the routes go to: one of TLS itself where httplib has it (OpenSSL), else plain.
std::unique_ptr<httplib::Server> tls_server(const TestCertificates& tls);

// Where the server speaks no TLS itself, a TLS endpoint in front of it that relays each
// connection to `port` and then puts its own port there; none where the server speaks TLS.
// Dropping it ends its connections.
std::shared_ptr<void> tls_front(const TestCertificates& tls, int& port);

}  // namespace larkspire::testing
