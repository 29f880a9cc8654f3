// The public root certificates that the program's TLS connections trust.
#pragma once

#include <optional>
#include <string_view>

namespace larkspire::platform {

// Windows: the program's own set (Debian's Mozilla roots as PEM text, built in at build time), so
// trust does not depend on the Windows certificate store. Linux: none, the system's store is used.
// The text lives as long as the program; any thread.
[[nodiscard]] std::optional<std::string_view> built_in_root_certificates();

}  // namespace larkspire::platform
