#include "platform/root_certificates.h"

namespace larkspire::platform {

namespace {
// Made at configure time from the certificate files of Debian's ca-certificates (see CMakeLists.txt).
constexpr std::string_view root_certificates =
#include "platform/windows/root_certificates.inc"
    ;
}  // namespace

std::optional<std::string_view> built_in_root_certificates() { return root_certificates; }

}  // namespace larkspire::platform
