// The program's own root set is Debian's public roots, whole and readable by the TLS library.
#include "platform/root_certificates.h"

#include <gtest/gtest.h>
#include <mbedtls/x509_crt.h>

#include <string>

namespace larkspire::platform {
namespace {

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(RootCertificates, are_every_public_root_of_the_build_machine_each_parsed_by_mbedtls) {
    const auto roots = built_in_root_certificates();
    ASSERT_TRUE(roots);
    EXPECT_EQ(count_of(*roots, "-----BEGIN CERTIFICATE-----"), LARKSPIRE_ROOT_CERTIFICATE_FILES);
    EXPECT_EQ(count_of(*roots, "-----END CERTIFICATE-----"), LARKSPIRE_ROOT_CERTIFICATE_FILES);

    // mbedTLS wants the PEM text with its terminating NUL; it answers how many it could not read.
    const std::string text(*roots);
    mbedtls_x509_crt chain;
    mbedtls_x509_crt_init(&chain);
    EXPECT_EQ(mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(text.c_str()), text.size() + 1), 0);
    std::size_t parsed = 0;
    for (const mbedtls_x509_crt* certificate = &chain; certificate != nullptr && certificate->raw.len > 0;
         certificate = certificate->next) {
        ++parsed;
    }
    mbedtls_x509_crt_free(&chain);
    EXPECT_EQ(parsed, LARKSPIRE_ROOT_CERTIFICATE_FILES);
}

}  // namespace
}  // namespace larkspire::platform
