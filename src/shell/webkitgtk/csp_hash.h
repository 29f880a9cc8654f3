// A script or style source in content-security form: "'sha256-<Base64 of its SHA-256>'".
#pragma once

#include <string>
#include <string_view>

namespace larkspire::shell {

[[nodiscard]] std::string csp_sha256_source(std::string_view text);

}  // namespace larkspire::shell
